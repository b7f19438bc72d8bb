/*
 * Hands the process arguments to RealMain and returns its result.
 */
#include "launcher/launcher.h"

int main(int argc, char **argv) {
    return RealMain(argc, argv);
}

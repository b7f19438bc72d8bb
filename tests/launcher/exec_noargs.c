/* Runs a program with an empty argument vector (argc 0), which a shell
   cannot do: exec_noargs PROGRAM */
#include <stdio.h>
#include <unistd.h>

extern char **environ;

int main(int argc, char **argv) {
    char *empty[] = {NULL};
    if (argc != 2) {
        fprintf(stderr, "usage: exec_noargs PROGRAM\n");
        return 2;
    }
    execve(argv[1], empty, environ);
    perror("execve");
    return 127;
}

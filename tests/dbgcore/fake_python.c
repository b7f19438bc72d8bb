/* A library that looks like a Python 3 interpreter only as far as its
   module-creation function goes; every other symbol is missing. */
void *PyModule_Create2(void *def, int api_version) {
    (void)def;
    (void)api_version;
    return 0;
}

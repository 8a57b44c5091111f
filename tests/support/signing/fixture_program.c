/* The executable of the tests' fixture bundles: a real program of this machine's processor. */
int main(void) { return 0; }

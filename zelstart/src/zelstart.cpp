// zelstart: the boot launcher (update check, abort window, restart loop) - being written.
int main() { return 0; }

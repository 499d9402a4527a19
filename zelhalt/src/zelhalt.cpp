// zelhalt: lights both LEDs - being written.
int main() { return 0; }

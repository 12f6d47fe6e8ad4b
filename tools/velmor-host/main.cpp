/* Placeholder command-line host until the full host program lands. */
int main() { return 0; }

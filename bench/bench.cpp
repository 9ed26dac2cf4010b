// Placeholder benchmark.
int main() { return 0; }

// Placeholder until the remover lands.
int main() { return 0; }

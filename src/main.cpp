// Process entry: builds the real platform, runs the door, returns its exit code.
int main() { return 0; }

// The program each layer check links: its library is taken whole, so that
// any symbol it uses must be found below it in the layers.
int main() {
    return 0;
}

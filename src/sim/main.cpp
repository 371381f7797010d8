// tarvolen-exchange: the local stand-in for the betting exchange.
#include <cstdio>

int main() {
    std::puts("tarvolen-exchange: not built yet");
    return 0;
}

// A switch that gcc compiles into a jump table reached by a move to PC (Thumb, unoptimised code).
__attribute__((noinline)) int helper_add(int v) { return v + 100; }
__attribute__((noinline)) int helper_mul(int v) { return v * 3; }

__attribute__((optimize("O0"))) int start(int x, int y) {
    switch (x) {
        case 0: return y + 3;
        case 1: return y * 7;
        case 2: return helper_add(y);
        case 3: return y - 9;
        case 4: return helper_mul(y) + 1;
        case 5: return y ^ 0x55;
        default: return 0;
    }
}

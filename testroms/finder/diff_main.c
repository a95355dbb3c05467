// The finder's differential program (Thumb): loops, calls, a jump-table switch and an interworking
// call into ARM code, with every intermediate result stored so that the ordered memory writes of
// translated and interpreted runs can be compared.
int arm_mix(int a, int b);

__attribute__((noinline)) static int checksum(const int* values, int count) {
    int sum = 0;
    for (int i = 0; i < count; ++i) sum = sum * 31 + values[i];
    return sum;
}

// Unoptimised on purpose: this is the switch form whose jump table the finder recognises.
__attribute__((noinline, optimize("O0"))) static int classify(int x) {
    switch (x & 7) {
        case 0: return x + 3;
        case 1: return x * 7;
        case 2: return x - 100;
        case 3: return x ^ 0x55;
        case 4: return -x;
        case 5: return x << 3;
        default: return 1;
    }
}

__attribute__((noinline)) static unsigned collatz_steps(unsigned n) {
    unsigned steps = 0;
    while (n > 1 && steps < 200) {
        n = (n & 1) ? 3 * n + 1 : n / 2;
        ++steps;
    }
    return steps;
}

int diff_main(int x, int* out) {
    int values[8];
    for (int i = 0; i < 8; ++i) {
        values[i] = classify(x + i);
        out[i] = values[i];
    }
    out[8] = checksum(values, 8);
    out[9] = arm_mix(x, out[8]);
    out[10] = (int)collatz_steps((unsigned)x);
    short half = (short)(x * 3);
    ((short*)out)[22] = half;
    ((unsigned char*)out)[46] = (unsigned char)x;
    return out[9] + out[10];
}

// ARM half of the finder's differential program: multiplies, shifts and a conditional chain.
int arm_mix(int a, int b) {
    long long wide = (long long)a * b;
    int r = (int)(wide >> 7) ^ (int)wide;
    for (int i = 0; i < 5; ++i) {
        if (r & 1) {
            r = (r >> 1) ^ (int)0xEDB88320;
        } else {
            r = (int)((unsigned)r >> 1);
        }
    }
    return r + (a > b ? a - b : b - a);
}

/* The floor plus one RSA-3072 private operation: bench/floor_empty linked
 * the same way (bench/CMakeLists.txt), with nettle's hogweed and GMP, doing
 * `count` (default 1) `rsa_compute_root_tr` operations (blinded, with the
 * result checked) on the key in `keyfile` and exiting. bench/floor.sh runs
 * it beside the filter: with count 1 it is the floor plus one operation,
 * and the difference of two counts is the operation alone.
 *
 * Usage: floor_rsa keyfile [count]
 * keyfile holds, one a line, in hexadecimal: n, e, d, p, q, d mod (p-1),
 * d mod (q-1), q^-1 mod p (as `openssl rsa -text` names them: modulus,
 * publicExponent, privateExponent, prime1, prime2, exponent1, exponent2,
 * coefficient). */
#include <stdio.h>
#include <stdlib.h>
#include <sys/random.h>

#include <gmp.h>
#include <nettle/rsa.h>

static void fresh_random(void* ctx, size_t length, uint8_t* dst) {
    (void)ctx;
    while (length > 0) {
        ssize_t got = getrandom(dst, length, 0);
        if (got < 0) continue;
        dst += got;
        length -= (size_t)got;
    }
}

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    FILE* f = fopen(argv[1], "r");
    if (!f) return 2;
    struct rsa_public_key pub;
    struct rsa_private_key key;
    rsa_public_key_init(&pub);
    rsa_private_key_init(&key);
    mpz_t* numbers[] = {&pub.n, &pub.e, &key.d, &key.p, &key.q, &key.a, &key.b, &key.c};
    for (size_t i = 0; i < sizeof numbers / sizeof numbers[0]; ++i)
        if (gmp_fscanf(f, "%Zx", *numbers[i]) != 1) return 2;
    fclose(f);
    if (!rsa_public_key_prepare(&pub) || !rsa_private_key_prepare(&key)) return 2;
    const long count = argc > 2 ? atol(argv[2]) : 1;
    mpz_t m, x;
    mpz_init(x);
    mpz_init(m);
    mpz_tdiv_q_2exp(m, pub.n, 8); /* some value below n */
    mpz_add_ui(m, m, 12345);
    for (long i = 0; i < count; ++i)
        if (!rsa_compute_root_tr(&pub, &key, NULL, fresh_random, x, m)) return 1;
    return 0;
}

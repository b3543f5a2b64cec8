// Reads a binary key ring on standard input and writes it to standard
// output with every unprotected version 4 RSA secret key (or subkey)
// protected by the empty passphrase: usage 254, AES-128, an iterated and
// salted S2K (RFC 4880 §3.7.1.3) with the hash and coded count given, a
// SHA-1 hash of the secret numbers (§5.5.3). Other packets pass unchanged.
// A benchmark helper: gpg no longer writes some S2K hashes (Tiger).
//
// Usage: protect_key HASH-ID CODED-COUNT < ring > protected-ring
#include <sys/random.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "crypto/algorithms.h"
#include "crypto/s2k_hash.h"

namespace {

using namespace mailunwrap;
using Bytes = std::vector<std::uint8_t>;

[[noreturn]] void fail(const std::string& why) {
    std::cerr << "protect_key: " << why << "\n";
    std::exit(1);
}

Bytes randomOctets(std::size_t n) {
    Bytes b(n);
    if (::getrandom(b.data(), n, 0) != static_cast<ssize_t>(n)) fail("no random octets");
    return b;
}

// The length of the MPI at `at` (its two length octets included).
std::size_t mpiLength(const Bytes& body, std::size_t at) {
    if (at + 2 > body.size()) fail("key packet cut short");
    const std::size_t bits = (std::size_t{body[at]} << 8) | body[at + 1];
    return 2 + (bits + 7) / 8;
}

Bytes protect(const Bytes& body, int hash, int codedCount) {
    // Version 4, RSA: version, time, algorithm, n, e, then the usage octet.
    if (body.size() < 6 || body[0] != 4 || body[5] < 1 || body[5] > 3) return body;
    std::size_t at = 6;
    for (int i = 0; i < 2; ++i) at += mpiLength(body, at);
    if (at >= body.size() || body[at] != 0) return body;  // protected already
    const std::size_t secretStart = at + 1;
    if (body.size() < secretStart + 2) fail("key packet cut short");
    Bytes plain(body.begin() + static_cast<std::ptrdiff_t>(secretStart), body.end() - 2);  // without the checksum
    auto sha1 = createDigest(hashalgo::kSha1);
    sha1->update(plain.data(), plain.size());
    const SecureBytes check = sha1->final();
    plain.insert(plain.end(), check.begin(), check.end());

    const Bytes salt = randomOctets(8);
    const std::uint64_t count = (std::uint64_t{16} + (codedCount & 15)) << ((codedCount >> 4) + 6);
    auto digest = createDigest(hash);
    if (!digest) fail("hash " + std::to_string(hash) + " is not available");
    const SecureBytes key = s2kHash(*digest, salt, "", count, 16);
    auto cipher = createBlockCipher(symalgo::kAes128);
    cipher->setKey(key.data(), key.size());
    const Bytes iv = randomOctets(16);

    Bytes out(body.begin(), body.begin() + static_cast<std::ptrdiff_t>(at));
    out.insert(out.end(), {254, symalgo::kAes128, 3, static_cast<std::uint8_t>(hash)});
    out.insert(out.end(), salt.begin(), salt.end());
    out.push_back(static_cast<std::uint8_t>(codedCount));
    out.insert(out.end(), iv.begin(), iv.end());
    // CFB: each block of key stream is the encryption of the previous
    // ciphertext block (the IV first).
    std::uint8_t feedback[16], stream[16];
    std::copy(iv.begin(), iv.end(), feedback);
    for (std::size_t i = 0; i < plain.size(); i += 16) {
        cipher->encrypt(feedback, stream);
        const std::size_t n = std::min<std::size_t>(16, plain.size() - i);
        for (std::size_t j = 0; j < n; ++j) feedback[j] = static_cast<std::uint8_t>(plain[i + j] ^ stream[j]);
        out.insert(out.end(), feedback, feedback + n);
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) fail("usage: protect_key HASH-ID CODED-COUNT < ring > protected-ring");
    const int hash = std::atoi(argv[1]), codedCount = std::atoi(argv[2]);
    const Bytes in((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
    Bytes out;
    for (std::size_t at = 0; at < in.size();) {
        const std::uint8_t ctb = in[at++];
        if (!(ctb & 0x80)) fail("not a packet header");
        int tag;
        std::size_t length = 0;
        if (ctb & 0x40) {
            tag = ctb & 0x3f;
            if (at >= in.size()) fail("cut short");
            const std::uint8_t first = in[at++];
            if (first < 192) {
                length = first;
            } else if (first < 224) {
                if (at >= in.size()) fail("cut short");
                length = ((std::size_t{first} - 192) << 8) + in[at++] + 192;
            } else if (first == 255) {
                if (at + 4 > in.size()) fail("cut short");
                for (int i = 0; i < 4; ++i) length = (length << 8) | in[at++];
            } else {
                fail("partial lengths are not used in key rings");
            }
        } else {
            tag = (ctb >> 2) & 0x0f;
            const int octets = 1 << (ctb & 3);
            if ((ctb & 3) == 3 || at + static_cast<std::size_t>(octets) > in.size()) fail("unsupported length");
            for (int i = 0; i < octets; ++i) length = (length << 8) | in[at++];
        }
        if (at + length > in.size()) fail("cut short");
        Bytes body(in.begin() + static_cast<std::ptrdiff_t>(at), in.begin() + static_cast<std::ptrdiff_t>(at + length));
        at += length;
        if (tag == 5 || tag == 7) body = protect(body, hash, codedCount);
        out.push_back(static_cast<std::uint8_t>(0xC0 | tag));
        out.push_back(0xFF);
        for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(body.size() >> shift));
        out.insert(out.end(), body.begin(), body.end());
    }
    std::fwrite(out.data(), 1, out.size(), stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
}

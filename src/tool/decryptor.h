// The tool object: loads the user's secret key rings and decrypts one
// PGP/MIME message.
#pragma once

namespace mailunwrap {

class Decryptor {
public:
    // Process entry: returns the exit status (0 after a written message,
    // 1 otherwise).
    static int main(int argc, char** argv);
};

}  // namespace mailunwrap

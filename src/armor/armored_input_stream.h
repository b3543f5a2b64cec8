// ASCII armor decoding (RFC 4880 §6). The armor header line and the armor
// headers are read when the stream is made; after that the base64 data is
// decoded four characters at a time as it is read, and the checksum line
// is checked once reading goes past the last data octet.
#pragma once

#include <cstdint>
#include <memory>

#include "armor/crc24.h"
#include "base/buffered_source.h"
#include "base/streams.h"

namespace mailunwrap {

class ArmoredInputStream : public InputStream {
public:
    explicit ArmoredInputStream(std::unique_ptr<InputStream> in);

    std::size_t read(std::uint8_t* buf, std::size_t n) override;

    // True when the armor header line announced clear-signed text, which is
    // then delivered as it stands.
    bool isClearText() const { return clearText_; }

private:
    void readHeaders();
    // Decodes whole groups of four base64 characters straight from the
    // read-ahead buffer into buf; returns how many octets it wrote.
    std::size_t decodeFast(std::uint8_t* buf, std::size_t n);
    bool decodeGroup();
    void finishWithChecksum();

    // Read-ahead of the input. A failure of the input is only met when a
    // byte past the ones already delivered is needed, as when reading byte
    // by byte.
    BufferedSource src_;
    bool clearText_ = false;
    bool ended_ = false;
    Crc24 crc_;
    std::uint8_t group_[3] = {0, 0, 0};
    int groupLen_ = 0;
    int groupPos_ = 0;
};

}  // namespace mailunwrap

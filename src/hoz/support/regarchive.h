/*
 * Turns vectors of numbers and containers of strings into a compact byte string and back. The
 * Store functions write an element count and then the elements through an ArchiveWriter; the Load
 * functions read them in the same order through an ArchiveReader, after checking the count against
 * the bytes left. A load fills a local container and moves it to the output at the end, so a
 * failed one leaves the output as it was.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// The archived form of the shapes and collections CRegistryEx stores as binary values.
namespace regarchive {

// The byte stream of the archived collections: little-endian numbers, element counts of 16 bits with an
// escape to 32 bits, strings with a length of 8 bits escaping to 16 and 32 bits.
class ArchiveWriter {
public:
    void U8(uint8_t v) { bytes_.push_back(static_cast<char>(v)); }
    void U16(uint16_t v)
    {
        U8(static_cast<uint8_t>(v));
        U8(static_cast<uint8_t>(v >> 8));
    }
    void U32(uint32_t v)
    {
        U16(static_cast<uint16_t>(v));
        U16(static_cast<uint16_t>(v >> 16));
    }
    void Count(size_t n)
    {
        // 0xFFFF is the escape mark, so that count already takes the long form: 65534 is written
        // FE FF, 65535 as FF FF FF FF 00 00.
        if (n < 0xFFFF) {
            U16(static_cast<uint16_t>(n));
        } else {
            U16(0xFFFF);
            U32(static_cast<uint32_t>(n));
        }
    }
    void String(const std::string& s)
    {
        if (s.size() < 0xFF) {
            U8(static_cast<uint8_t>(s.size()));
        } else if (s.size() < 0xFFFE) {
            // A length of 0xFFFE goes to the 32-bit form because the reader refuses it as a 16-bit
            // length. A string of 254 bytes has the length byte FE, one of 255 the length FF FF
            // 00.
            U8(0xFF);
            U16(static_cast<uint16_t>(s.size()));
        } else {
            U8(0xFF);
            U16(0xFFFF);
            U32(static_cast<uint32_t>(s.size()));
        }
        bytes_ += s;
    }
    const std::string& Bytes() const { return bytes_; }

private:
    std::string bytes_;
};

// Reads what ArchiveWriter writes; every read fails instead of running past the end.
class ArchiveReader {
public:
    explicit ArchiveReader(const std::string& bytes) : bytes_(bytes) {}

    [[nodiscard]] bool U8(uint8_t& v)
    {
        if (pos_ >= bytes_.size())
            return false;
        v = static_cast<uint8_t>(bytes_[pos_++]);
        return true;
    }
    // A failed read is not rewound: the low byte may already be consumed, so the reader is of no
    // further use after a false.
    [[nodiscard]] bool U16(uint16_t& v)
    {
        uint8_t lo = 0, hi = 0;
        if (!U8(lo) || !U8(hi))
            return false;
        v = static_cast<uint16_t>(lo | (hi << 8));
        return true;
    }
    [[nodiscard]] bool U32(uint32_t& v)
    {
        uint16_t lo = 0, hi = 0;
        if (!U16(lo) || !U16(hi))
            return false;
        v = static_cast<uint32_t>(lo) | (static_cast<uint32_t>(hi) << 16);
        return true;
    }
    [[nodiscard]] bool Count(size_t& n)
    {
        uint16_t small = 0;
        if (!U16(small))
            return false;
        if (small != 0xFFFF) {
            n = small;
            return true;
        }
        uint32_t large = 0;
        if (!U32(large))
            return false;
        n = large;
        return true;
    }
    [[nodiscard]] bool String(std::string& s)
    {
        uint8_t len8 = 0;
        if (!U8(len8))
            return false;
        size_t len = len8;
        if (len8 == 0xFF) {
            uint16_t len16 = 0;
            if (!U16(len16) || len16 == 0xFFFE) // wide-character strings are not ours
                return false;
            len = len16;
            if (len16 == 0xFFFF) {
                uint32_t len32 = 0;
                if (!U32(len32))
                    return false;
                len = len32;
            }
        }
        // Compares with the bytes left instead of adding len to pos_, so a huge length cannot
        // overflow the sum.
        if (len > bytes_.size() - pos_)
            return false;
        s.assign(bytes_, pos_, len);
        pos_ += len;
        return true;
    }
    // Elements still possible at elementSize bytes each; guards the counts read from the data.
    [[nodiscard]] bool Holds(size_t count, size_t elementSize) const
    {
        // Divides instead of multiplying, which could overflow: with 9 bytes left, two elements of
        // 4 bytes are possible and three are not.
        return count <= (bytes_.size() - pos_) / elementSize;
    }

private:
    // A reference, not a copy: the string must outlive the reader.
    const std::string& bytes_;
    // Stays at or below bytes_.size(), which keeps the subtractions in String and Holds from
    // wrapping around.
    size_t pos_ = 0;
};

// The element width comes from T and is not in the data, so the reader must use the type that was
// stored. As uint16_t, 02 00 05 00 07 00 gives {5, 7}. Bytes after the last element are ignored.
template <typename T> [[nodiscard]] bool LoadNumbers(const std::string& bytes, std::vector<T>& out)
{
    ArchiveReader in(bytes);
    size_t count = 0;
    if (!in.Count(count) || !in.Holds(count, sizeof(T)))
        return false;
    std::vector<T> values(count);
    for (T& v : values) {
        if constexpr (sizeof(T) == 1) {
            if (!in.U8(v))
                return false;
        } else if constexpr (sizeof(T) == 2) {
            if (!in.U16(v))
                return false;
        } else {
            if (!in.U32(v))
                return false;
        }
    }
    out = std::move(values);
    return true;
}

template <typename Container> [[nodiscard]] bool LoadStrings(const std::string& bytes, Container& out)
{
    ArchiveReader in(bytes);
    size_t count = 0;
    // A string takes at least its length byte, so a count above the number of bytes left cannot be
    // right.
    if (!in.Count(count) || !in.Holds(count, 1))
        return false;
    Container values;
    for (size_t i = 0; i < count; ++i) {
        std::string s;
        if (!in.String(s))
            return false;
        values.push_back(std::move(s));
    }
    out = std::move(values);
    return true;
}

template <typename T> std::string StoreNumbers(const std::vector<T>& values)
{
    ArchiveWriter out;
    out.Count(values.size());
    for (T v : values) {
        if constexpr (sizeof(T) == 1)
            out.U8(v);
        else if constexpr (sizeof(T) == 2)
            out.U16(v);
        else
            out.U32(v);
    }
    return out.Bytes();
}

template <typename Container> std::string StoreStrings(const Container& values)
{
    ArchiveWriter out;
    out.Count(values.size());
    for (const std::string& s : values)
        out.String(s);
    return out.Bytes();
}

} // namespace regarchive

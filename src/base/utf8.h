// UTF-8, the encoding of every host text: the terminal, standard input and
// output, transcripts, command records and file names.
#pragma once

#include <string>

namespace corvek {

inline void put_utf8(std::string& out, char32_t ch) {
    if (ch < 0x80) {
        out += static_cast<char>(ch);
    } else if (ch < 0x800) {
        out += static_cast<char>(0xC0 | (ch >> 6));
        out += static_cast<char>(0x80 | (ch & 0x3F));
    } else if (ch < 0x10000) {
        out += static_cast<char>(0xE0 | (ch >> 12));
        out += static_cast<char>(0x80 | ((ch >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (ch & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (ch >> 18));
        out += static_cast<char>(0x80 | ((ch >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((ch >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (ch & 0x3F));
    }
}

// Decodes a byte at a time. A sequence that breaks off is dropped and the
// byte that broke it starts afresh; a byte that can start nothing, or a
// sequence that gives no character (one longer than its character needs
// among them), gives U+FFFD. No byte is ever taken as part of another
// character.
class utf8_decoder {
public:
    // The character completed by b, or -1 while a sequence goes on.
    int feed(unsigned char b) {
        if (left_ > 0) {
            if ((b & 0xC0) == 0x80) {
                partial_ = (partial_ << 6) | (b & 0x3F);
                if (--left_ > 0)
                    return -1;
                // Past U+10FFFF lie the console's codes of special keys;
                // surrogates are no characters either.
                // A longer form than needed would hide a line end or a '/'.
                if (partial_ < least_ || partial_ > 0x10FFFF ||
                    (partial_ >= 0xD800 && partial_ < 0xE000))
                    return 0xFFFD;
                return static_cast<int>(partial_);
            }
            left_ = 0;
        }
        if (b < 0x80)
            return b;
        if ((b & 0xE0) == 0xC0) {
            partial_ = b & 0x1F;
            left_ = 1;
            least_ = 0x80;
        } else if ((b & 0xF0) == 0xE0) {
            partial_ = b & 0x0F;
            left_ = 2;
            least_ = 0x800;
        } else if ((b & 0xF8) == 0xF0) {
            partial_ = b & 0x07;
            left_ = 3;
            least_ = 0x10000;
        } else {
            return 0xFFFD;
        }
        return -1;
    }

private:
    char32_t partial_ = 0;
    char32_t least_ = 0; // the smallest character of the sequence's length
    int left_ = 0;
};

inline std::u32string from_utf8(const std::string& text) {
    std::u32string out;
    utf8_decoder decoder;
    for (char b : text) {
        const int ch = decoder.feed(static_cast<unsigned char>(b));
        if (ch >= 0)
            out += static_cast<char32_t>(ch);
    }
    return out;
}

} // namespace corvek

/*
 * Gathers the JSON text in one string and hands it to the stream in large writes. Every key and
 * value first passes through BeforeValue, which puts ", " before all but the first entry of a
 * container and nothing right after a key; Open and Close keep that first-entry flag for each
 * nesting level on a stack. The buffer goes out once it reaches BufferBytes, when the outermost
 * container closes, on Flush and in the destructor; a value written outside any container waits
 * for one of the last two.
 */
#include "tools/vocalio-info/JsonWriter.h"

#include <charconv>
#include <cmath>

namespace {

// Big enough that a large song goes out in a few writes, small enough to stay in the cache's
// neighbourhood.
constexpr std::size_t BufferBytes = 1 << 20;

}  // namespace

// The extra room takes the piece that pushes the buffer past BufferBytes before FlushWhenFull
// empties it, so such an append does not reallocate unless it is longer than 4096 bytes.
TJsonWriter::TJsonWriter(std::ostream& out) : FOut(out) {
    FBuffer.reserve(BufferBytes + 4096);
}

TJsonWriter::~TJsonWriter() {
    Flush();
}

void TJsonWriter::Flush() {
    if (FBuffer.empty()) return;
    FOut.write(FBuffer.data(), static_cast<std::streamsize>(FBuffer.size()));
    FBuffer.clear();
}

void TJsonWriter::FlushWhenFull() {
    if (FBuffer.size() >= BufferBytes) Flush();
}

void TJsonWriter::Raw(std::string_view text) {
    FBuffer.append(text);
    FlushWhenFull();
}

// Keys pass through here too, so in {"a": 1, "b": 2} the comma goes before "b" and the value after
// each key gets none.
void TJsonWriter::BeforeValue() {
    if (FAfterKey) {
        FAfterKey = false;
        return;
    }
    if (FDepth > 0) {
        if (!FFirstHere) FBuffer.append(", ", 2);
        FFirstHere = false;
    }
}

// BeforeValue runs before the flag is reset, so the new container is separated from its siblings
// in the parent; the parent's flag is saved only when there is a parent.
void TJsonWriter::Open(char bracket) {
    BeforeValue();
    FBuffer += bracket;
    if (FDepth > 0) FFirst.push_back(FFirstHere);
    FFirstHere = true;
    ++FDepth;
}

void TJsonWriter::Close(char bracket) {
    FBuffer += bracket;
    if (--FDepth > 0) {
        FFirstHere = FFirst.back();
        FFirst.pop_back();
    }
    Closed();
}

void TJsonWriter::Closed() {
    if (FDepth == 0) {
        Flush();
    } else {
        FlushWhenFull();
    }
}

TJsonWriter& TJsonWriter::BeginObject() {
    Open('{');
    return *this;
}

TJsonWriter& TJsonWriter::EndObject() {
    Close('}');
    return *this;
}

TJsonWriter& TJsonWriter::BeginArray() {
    Open('[');
    return *this;
}

TJsonWriter& TJsonWriter::EndArray() {
    Close(']');
    return *this;
}

TJsonWriter& TJsonWriter::Key(std::string_view name) {
    BeforeValue();
    FBuffer += '"';
    AppendEscaped(name);
    Raw("\": ");
    FAfterKey = true;
    return *this;
}

TJsonWriter& TJsonWriter::String(std::string_view utf8) {
    BeforeValue();
    FBuffer += '"';
    AppendEscaped(utf8);
    Raw("\"");
    return *this;
}

// Any int64_t needs at most 20 characters, e.g. -9223372036854775808, so 24 bytes always suffice;
// the buffer is grown, written in place, then cut to the digits.
TJsonWriter& TJsonWriter::Number(int64_t value) {
    BeforeValue();
    // Straight into the buffer: the numbers are most of a song's text.
    const std::size_t size = FBuffer.size();
    FBuffer.resize(size + 24);
    char* text = FBuffer.data() + size;
    const auto end = std::to_chars(text, text + 24, value).ptr;
    FBuffer.resize(size + static_cast<std::size_t>(end - text));
    FlushWhenFull();
    return *this;
}

TJsonWriter& TJsonWriter::Number(double value) {
    BeforeValue();
    // JSON has no NaN or infinity, so those become null.
    if (!std::isfinite(value)) {
        Raw("null");
        return *this;
    }
    // 17 significant digits: the text reads back as the same double.
    char text[32];
    const auto end =
        std::to_chars(std::begin(text), std::end(text), value, std::chars_format::general, 17).ptr;
    Raw(std::string_view(text, static_cast<std::size_t>(end - text)));
    return *this;
}

TJsonWriter& TJsonWriter::Bool(bool value) {
    BeforeValue();
    Raw(value ? "true" : "false");
    return *this;
}

TJsonWriter& TJsonWriter::Null() {
    BeforeValue();
    Raw("null");
    return *this;
}

TJsonWriter& TJsonWriter::Hex(std::string_view bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    BeforeValue();
    FBuffer += '"';
    for (const char c : bytes) {
        const auto b = static_cast<uint8_t>(c);
        FBuffer += digits[b >> 4];
        FBuffer += digits[b & 0x0F];
    }
    Raw("\"");
    return *this;
}

void TJsonWriter::AppendEscaped(std::string_view utf8) {
    static constexpr char digits[] = "0123456789abcdef";
    for (const char c : utf8) {
        const auto b = static_cast<uint8_t>(c);
        switch (c) {
            case '"':
                FBuffer += "\\\"";
                break;
            case '\\':
                FBuffer += "\\\\";
                break;
            case '\n':
                FBuffer += "\\n";
                break;
            case '\r':
                FBuffer += "\\r";
                break;
            case '\t':
                FBuffer += "\\t";
                break;
            case '\b':
                FBuffer += "\\b";
                break;
            case '\f':
                FBuffer += "\\f";
                break;
            default:
                if (b < 0x20 || b == 0x7F) {
                    FBuffer += "\\u00";
                    FBuffer += digits[b >> 4];
                    FBuffer += digits[b & 0x0F];
                } else {
                    FBuffer += c;
                }
        }
    }
}

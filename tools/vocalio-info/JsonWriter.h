#pragma once

// A small streaming JSON writer: values are written in order, commas and escaping are handled
// here. Output is compact (", " and ": " separators), one document per writer. The text
// gathers in a large buffer that goes to the stream in big writes: when it fills, when the
// document's outermost value closes, and at the latest when the writer goes.

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

class TJsonWriter {
  public:
    explicit TJsonWriter(std::ostream& out);
    ~TJsonWriter();
    TJsonWriter(const TJsonWriter&) = delete;
    TJsonWriter& operator=(const TJsonWriter&) = delete;

    TJsonWriter& BeginObject();
    TJsonWriter& EndObject();
    TJsonWriter& BeginArray();
    TJsonWriter& EndArray();
    // The key of the next value inside an object.
    TJsonWriter& Key(std::string_view name);

    // A string; the bytes must be UTF-8 (decode song texts with DecodeText first).
    TJsonWriter& String(std::string_view utf8);
    TJsonWriter& Number(int64_t value);
    TJsonWriter& Number(double value);
    TJsonWriter& Bool(bool value);
    TJsonWriter& Null();
    // Bytes as a string of lower-case hex digits without spaces.
    TJsonWriter& Hex(std::string_view bytes);

    // Key(name) followed by the value.
    template <class T>
    TJsonWriter& Field(std::string_view name, const T& value);

    // Hands what is buffered to the stream.
    void Flush();

  private:
    void BeforeValue();
    void Open(char bracket);
    void Close(char bracket);
    void Raw(std::string_view text);
    void AppendEscaped(std::string_view utf8);
    void FlushWhenFull();
    // After a container closes: the whole document goes out once the outermost one has.
    void Closed();

    std::ostream& FOut;
    std::string FBuffer;
    std::vector<bool> FFirst;  // per enclosing container: nothing written in it yet
    bool FFirstHere = false;   // the same for the innermost open container
    int FDepth = 0;            // open containers
    bool FAfterKey = false;
};

template <class T>
TJsonWriter& TJsonWriter::Field(std::string_view name, const T& value) {
    Key(name);
    if constexpr (std::is_same_v<T, bool>)
        return Bool(value);
    else if constexpr (std::is_integral_v<T>)
        return Number(static_cast<int64_t>(value));
    else if constexpr (std::is_floating_point_v<T>)
        return Number(static_cast<double>(value));
    else
        return String(value);
}

#pragma once

// A small streaming JSON writer: values are written in order, commas and escaping are handled
// here. Output is compact (", " and ": " separators), one document per writer.

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

class TJsonWriter {
  public:
    explicit TJsonWriter(std::ostream& Out) : FOut(Out) {}

    TJsonWriter& BeginObject();
    TJsonWriter& EndObject();
    TJsonWriter& BeginArray();
    TJsonWriter& EndArray();
    // The key of the next value inside an object.
    TJsonWriter& Key(std::string_view Name);

    // A string; the bytes must be UTF-8 (decode song texts with DecodeText first).
    TJsonWriter& String(std::string_view Utf8);
    TJsonWriter& Number(int64_t Value);
    TJsonWriter& Number(double Value);
    TJsonWriter& Bool(bool Value);
    TJsonWriter& Null();
    // Bytes as a string of lower-case hex digits without spaces.
    TJsonWriter& Hex(std::string_view Bytes);

    // Key(Name) followed by the value.
    template <class T>
    TJsonWriter& Field(std::string_view Name, const T& Value);

    static std::string Escape(std::string_view Utf8);

  private:
    void BeforeValue();

    std::ostream& FOut;
    std::vector<bool> FFirst;  // per open container: nothing written in it yet
    bool FAfterKey = false;
};

template <class T>
TJsonWriter& TJsonWriter::Field(std::string_view Name, const T& Value) {
    Key(Name);
    if constexpr (std::is_same_v<T, bool>)
        return Bool(Value);
    else if constexpr (std::is_integral_v<T>)
        return Number(static_cast<int64_t>(Value));
    else if constexpr (std::is_floating_point_v<T>)
        return Number(static_cast<double>(Value));
    else
        return String(Value);
}

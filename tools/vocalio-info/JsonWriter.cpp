#include "tools/vocalio-info/JsonWriter.h"

#include <cmath>
#include <cstdio>

void TJsonWriter::BeforeValue() {
    if (FAfterKey) {
        FAfterKey = false;
        return;
    }
    if (!FFirst.empty()) {
        if (!FFirst.back()) FOut << ", ";
        FFirst.back() = false;
    }
}

TJsonWriter& TJsonWriter::BeginObject() {
    BeforeValue();
    FOut << '{';
    FFirst.push_back(true);
    return *this;
}

TJsonWriter& TJsonWriter::EndObject() {
    FFirst.pop_back();
    FOut << '}';
    return *this;
}

TJsonWriter& TJsonWriter::BeginArray() {
    BeforeValue();
    FOut << '[';
    FFirst.push_back(true);
    return *this;
}

TJsonWriter& TJsonWriter::EndArray() {
    FFirst.pop_back();
    FOut << ']';
    return *this;
}

TJsonWriter& TJsonWriter::Key(std::string_view Name) {
    BeforeValue();
    FOut << '"' << Escape(Name) << "\": ";
    FAfterKey = true;
    return *this;
}

TJsonWriter& TJsonWriter::String(std::string_view Utf8) {
    BeforeValue();
    FOut << '"' << Escape(Utf8) << '"';
    return *this;
}

TJsonWriter& TJsonWriter::Number(int64_t Value) {
    BeforeValue();
    FOut << Value;
    return *this;
}

TJsonWriter& TJsonWriter::Number(double Value) {
    BeforeValue();
    if (!std::isfinite(Value)) {
        FOut << "null";
        return *this;
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.17g", Value);
    FOut << text;
    return *this;
}

TJsonWriter& TJsonWriter::Bool(bool Value) {
    BeforeValue();
    FOut << (Value ? "true" : "false");
    return *this;
}

TJsonWriter& TJsonWriter::Null() {
    BeforeValue();
    FOut << "null";
    return *this;
}

TJsonWriter& TJsonWriter::Hex(std::string_view Bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(Bytes.size() * 2);
    for (const char c : Bytes) {
        const auto b = static_cast<uint8_t>(c);
        text += kDigits[b >> 4];
        text += kDigits[b & 0x0F];
    }
    return String(text);
}

std::string TJsonWriter::Escape(std::string_view Utf8) {
    std::string out;
    out.reserve(Utf8.size());
    for (const char c : Utf8) {
        const auto b = static_cast<uint8_t>(c);
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            default:
                if (b < 0x20 || b == 0x7F) {
                    char escaped[8];
                    std::snprintf(escaped, sizeof escaped, "\\u%04x", b);
                    out += escaped;
                } else {
                    out += c;
                }
        }
    }
    return out;
}

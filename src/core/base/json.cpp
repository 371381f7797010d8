/*
 * Builds JSON text by appending to one string: JsonString escapes each text and member name, and
 * JsonWriter keeps a stack of open containers, places commas and colons itself and throws
 * std::logic_error when a call would break the text. beforeValue runs ahead of every value, close
 * ends each container, and take hands over the text once the top-level value is complete, leaving
 * the writer ready for a new one.
 */
#include "core/base/json.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <stdexcept>

namespace tarvolen::core {

std::string JsonString(std::string_view text) {
    std::string out = "\"";
    out.reserve(text.size() + 2);
    for (unsigned char c : text) {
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
            default:
                if (c < 0x20) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\u%04x", c);
                    out += buf;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    return out + "\"";
}

void JsonWriter::beforeValue() {
    if (done_) throw std::logic_error("JSON writer: a value after the end of the text");
    // A top-level value needs neither a comma nor a name.
    if (open_.empty()) return;
    // Inside an object the comma was already placed by key(), so a value only uses up the waiting
    // name.
    if (open_.back() == '{') {
        if (!haveKey_) throw std::logic_error("JSON writer: a member value without a name");
        haveKey_ = false;
        return;
    }
    if (!empty_) out_ += ',';
    empty_ = false;
}

JsonWriter& JsonWriter::key(std::string_view name) {
    // Two names in a row, or a name inside an array or outside any container, throw here.
    if (open_.empty() || open_.back() != '{' || haveKey_)
        throw std::logic_error("JSON writer: a member name outside an object");
    if (!empty_) out_ += ',';
    empty_ = false;
    out_ += JsonString(name);
    out_ += ':';
    haveKey_ = true;
    return *this;
}

JsonWriter& JsonWriter::beginObject() {
    beforeValue();
    out_ += '{';
    open_.push_back('{');
    empty_ = true;
    return *this;
}

JsonWriter& JsonWriter::beginArray() {
    beforeValue();
    out_ += '[';
    open_.push_back('[');
    empty_ = true;
    return *this;
}

void JsonWriter::close(char kind) {
    // A container cannot close while a name waits for its value, which would leave '{"a":}'.
    if (open_.empty() || open_.back() != kind || haveKey_)
        throw std::logic_error("JSON writer: a container closed that is not the open one");
    open_.pop_back();
    out_ += kind == '{' ? '}' : ']';
    empty_ = false;
    // Closing the outermost container completes the text; any later value throws in beforeValue.
    if (open_.empty()) done_ = true;
}

JsonWriter& JsonWriter::endObject() {
    close('{');
    return *this;
}

JsonWriter& JsonWriter::endArray() {
    close('[');
    return *this;
}

JsonWriter& JsonWriter::string(std::string_view text) {
    beforeValue();
    out_ += JsonString(text);
    if (open_.empty()) done_ = true;
    return *this;
}

JsonWriter& JsonWriter::integer(int64_t value) {
    beforeValue();
    out_ += std::to_string(value);
    if (open_.empty()) done_ = true;
    return *this;
}

JsonWriter& JsonWriter::fixed(double value, int decimals) {
    if (!std::isfinite(value)) throw std::logic_error("JSON writer: a number that is not finite");
    if (decimals < 0 || decimals > 17) throw std::logic_error("JSON writer: decimals out of range");
    // Fixed notation writes every integer digit: the largest double has 309, and with a sign, the
    // point and at most 17 decimals the text fits in 400.
    char buf[400];
    const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
    if (res.ec != std::errc()) throw std::logic_error("JSON writer: a number too large to write");
    std::string_view text(buf, static_cast<size_t>(res.ptr - buf));
    // to_chars keeps the sign of a value that rounds to zero: -0.001 with two decimals gives
    // '-0.00', written as '0.00'.
    if (text.front() == '-' && text.find_first_not_of("-0.") == std::string_view::npos) text.remove_prefix(1);
    beforeValue();
    out_ += text;
    if (open_.empty()) done_ = true;
    return *this;
}

JsonWriter& JsonWriter::number(double value) {
    if (!std::isfinite(value)) throw std::logic_error("JSON writer: a number that is not finite");
    char buf[64];
    const auto res = std::to_chars(buf, buf + sizeof buf, value);
    beforeValue();
    out_.append(buf, res.ptr);
    if (open_.empty()) done_ = true;
    return *this;
}

JsonWriter& JsonWriter::boolean(bool value) {
    beforeValue();
    out_ += value ? "true" : "false";
    if (open_.empty()) done_ = true;
    return *this;
}

JsonWriter& JsonWriter::null() {
    beforeValue();
    out_ += "null";
    if (open_.empty()) done_ = true;
    return *this;
}

JsonWriter& JsonWriter::listItems(std::string_view list) {
    if (open_.empty() || open_.back() != '[')
        throw std::logic_error("JSON writer: list items outside an array");
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!list.empty()) {
        const size_t comma = list.find(',');
        std::string_view item = list.substr(0, comma);
        list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
        while (!item.empty() && blank(item.front())) item.remove_prefix(1);
        while (!item.empty() && blank(item.back())) item.remove_suffix(1);
        if (item.empty()) continue;
        // A quoted item is written as a text without its quotes: "1.23" becomes the text 1.23,
        // escaped again by string().
        if (item.size() >= 2 && item.front() == '"' && item.back() == '"') {
            string(item.substr(1, item.size() - 2));
            continue;
        }
        int64_t whole = 0;
        const auto res = std::from_chars(item.data(), item.data() + item.size(), whole);
        // Only an item that parses whole and has no leading zero or sign is a number: 7 and 0
        // become numbers, 007 and -5 become texts.
        const bool plainNumber = res.ec == std::errc() && res.ptr == item.data() + item.size() &&
                                 (item.size() == 1 || (item.front() != '0' && item.front() != '-'));
        if (plainNumber)
            integer(whole);
        else
            string(item);
    }
    return *this;
}

std::string JsonWriter::take() {
    if (!open_.empty() || haveKey_ || out_.empty())
        throw std::logic_error("JSON writer: the text is not complete");
    // Moving out and clearing leave out_ empty; with done_ and empty_ reset, the writer can build
    // a fresh text.
    std::string out = std::move(out_);
    out_.clear();
    done_ = false;
    empty_ = true;
    return out;
}

}  // namespace tarvolen::core

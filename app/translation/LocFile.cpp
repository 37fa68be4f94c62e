#include "app/translation/LocFile.h"

#include "core/localization/Translator.h"

#include <juce_core/juce_core.h>

#include <cctype>
#include <cstring>
#include <fstream>
#include <map>

namespace
{
/** The printf conversions of a text, in order, as their length modifiers and letters (and a star
    for each width or precision taken from the arguments): the arguments the text would read
    when used as a format. A '%' that starts no complete conversion counts as one too. */
std::string printfConversions(const std::string& text)
{
    std::string conversions;
    for (std::size_t i = 0; i < text.size(); ++i)
    {
        if (text[i] != '%')
            continue;
        ++i;
        if (i < text.size() && text[i] == '%')
            continue;
        // Positions, flags, width and precision; stars read arguments, and a position picks one
        // out of order, so both count.
        while (i < text.size() && std::strchr("0123456789$-+ #'.*", text[i]) != nullptr)
        {
            if (text[i] == '*' || text[i] == '$')
                conversions += text[i];
            ++i;
        }
        while (i < text.size() && std::strchr("hlLqjzt", text[i]) != nullptr)
            conversions += text[i++];
        conversions += i < text.size() && std::isalpha(static_cast<unsigned char>(text[i])) ? text[i] : '!';
        conversions += ';';
        if (i >= text.size())
            break;
    }
    return conversions;
}

/** True when the text holds a conversion as code writes them ("%d", "%.2f", "%s", no space
    flag): such a text may be used as a format. "50% of", "%name%" and the like are plain text. */
bool looksLikeFormat(const std::string& text)
{
    for (std::size_t i = 0; i + 1 < text.size(); ++i)
    {
        if (text[i] != '%')
            continue;
        if (text[i + 1] == '%')
        {
            ++i;
            continue;
        }
        std::size_t j = i + 1;
        while (j < text.size() && std::strchr("0123456789-+#.", text[j]) != nullptr)
            ++j;
        while (j < text.size() && std::strchr("hlLzj", text[j]) != nullptr)
            ++j;
        if (j < text.size() && std::strchr("diouxXeEfFgGcsp", text[j]) != nullptr)
            return true;
    }
    return false;
}

bool isValidUtf8(const unsigned char* s, std::size_t n)
{
    std::size_t i = 0;
    while (i < n)
    {
        const unsigned c = s[i];
        if (c < 0x80)
        {
            ++i;
            continue;
        }
        int extra = 0;
        unsigned min = 0;
        unsigned value = 0;
        if ((c & 0xe0) == 0xc0)
            extra = 1, min = 0x80, value = c & 0x1f;
        else if ((c & 0xf0) == 0xe0)
            extra = 2, min = 0x800, value = c & 0x0f;
        else if ((c & 0xf8) == 0xf0)
            extra = 3, min = 0x10000, value = c & 0x07;
        else
            return false;
        if (i + static_cast<std::size_t>(extra) >= n)
            return false;
        for (int k = 1; k <= extra; ++k)
        {
            const unsigned d = s[i + static_cast<std::size_t>(k)];
            if ((d & 0xc0) != 0x80)
                return false;
            value = (value << 6) | (d & 0x3f);
        }
        if (value < min || value > 0x10ffff || (value >= 0xd800 && value <= 0xdfff))
            return false;
        i += static_cast<std::size_t>(extra) + 1;
    }
    return true;
}

// The framework's escapes, applied in its order, so that a file means here what it means there.
std::string unescape(std::string s)
{
    static const std::pair<const char*, const char*> escapes[] = {
        {"\\\"", "\""}, {"\\'", "'"}, {"\\t", "\t"}, {"\\r", "\r"}, {"\\n", "\n"}};
    for (const auto& [from, to] : escapes)
    {
        std::string out;
        out.reserve(s.size());
        const std::string f(from);
        std::size_t at = 0;
        for (;;)
        {
            const auto hit = s.find(f, at);
            if (hit == std::string::npos)
                break;
            out.append(s, at, hit - at);
            out += to;
            at = hit + f.size();
        }
        out.append(s, at, std::string::npos);
        s.swap(out);
    }
    return s;
}

std::string escape(const std::string& s)
{
    std::string out;
    for (const char c : s)
    {
        switch (c)
        {
        case '"':
            out += "\\\"";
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
            out += c;
        }
    }
    return out;
}

/** Index just past the quoted text that starts after the opening quote at open; a quote right
    after a backslash does not close. npos when the line ends first. */
std::size_t closingQuote(const std::string& line, std::size_t open)
{
    char last = 0;
    for (std::size_t i = open + 1; i < line.size(); ++i)
    {
        if (line[i] == '"' && last != '\\')
            return i;
        last = line[i];
    }
    return std::string::npos;
}

std::string trim(const std::string& s)
{
    const auto isBlank = [](char c)
    { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; };
    std::size_t b = 0, e = s.size();
    while (b < e && isBlank(s[b]))
        ++b;
    while (e > b && isBlank(s[e - 1]))
        --e;
    return s.substr(b, e - b);
}

bool startsWithNoCase(const std::string& s, const char* prefix)
{
    for (std::size_t i = 0; prefix[i] != 0; ++i)
        if (i >= s.size() || std::tolower(static_cast<unsigned char>(s[i])) != prefix[i])
            return false;
    return true;
}
} // namespace

namespace velmor::app
{

std::unique_ptr<LocFile::Table> LocFile::read(const void* data, std::size_t size, std::string& error)
{
    using velmor::localization::translate;
    error.clear();
    if (size > maxBytes)
    {
        error = translate("The translation file is too large.");
        return nullptr;
    }
    auto* bytes = static_cast<const unsigned char*>(data);
    if (size >= 3 && bytes[0] == 0xef && bytes[1] == 0xbb && bytes[2] == 0xbf)
        bytes += 3, size -= 3;
    for (std::size_t i = 0; i < size; ++i)
        if (bytes[i] == 0)
        {
            error = translate("The translation file is not text.");
            return nullptr;
        }
    if (!isValidUtf8(bytes, size))
    {
        error = translate("The translation file is not UTF-8 text.");
        return nullptr;
    }

    auto table = std::make_unique<Table>();
    std::map<std::string, std::size_t> index;
    const std::string text(reinterpret_cast<const char*>(bytes), size);
    std::size_t start = 0;
    while (start <= text.size())
    {
        auto end = text.find_first_of("\r\n", start);
        if (end == std::string::npos)
            end = text.size();
        const auto line = trim(text.substr(start, end - start));
        start = end + ((end + 1 < text.size() && text[end] == '\r' && text[end + 1] == '\n') ? 2 : 1);

        if (!line.empty() && line[0] == '"')
        {
            const auto close = closingQuote(line, 0);
            if (close == std::string::npos)
                continue;
            const auto source = unescape(line.substr(1, close - 1));
            auto at = line.find_first_not_of(" \t", close + 1);
            if (at == std::string::npos || line[at] != '=')
                continue;
            at = line.find_first_not_of(" \t", at + 1);
            if (at == std::string::npos || line[at] != '"')
                continue;
            const auto end2 = closingQuote(line, at);
            const auto translation =
                unescape(line.substr(at + 1, end2 == std::string::npos ? std::string::npos : end2 - at - 1));
            if (source.empty() || translation.empty())
                continue;
            // Some texts are formats: a translation that would read other arguments than its
            // source (a string where a number is passed, or more of them) must never be used.
            if (looksLikeFormat(source) && printfConversions(translation) != printfConversions(source))
                continue;
            const auto found = index.find(source);
            if (found != index.end())
                table->pairs[found->second].second = translation;
            else
            {
                index.emplace(source, table->pairs.size());
                table->pairs.emplace_back(source, translation);
            }
        }
        else if (startsWithNoCase(line, "language:"))
            table->language = trim(line.substr(9));
        else if (startsWithNoCase(line, "countries:"))
        {
            table->countries.clear();
            const auto codes = line.substr(10);
            std::size_t p = 0;
            while (p < codes.size())
            {
                const auto b = codes.find_first_not_of(" \t", p);
                if (b == std::string::npos)
                    break;
                auto e = codes.find_first_of(" \t", b);
                if (e == std::string::npos)
                    e = codes.size();
                table->countries.push_back(codes.substr(b, e - b));
                p = e;
            }
        }
        if (end == text.size())
            break;
    }
    return table;
}

std::unique_ptr<LocFile::Table> LocFile::readFile(const std::string& path, std::string& error)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
    {
        error = velmor::localization::translate("The translation file cannot be opened.");
        return nullptr;
    }
    std::string bytes;
    char buffer[65536];
    while (in.read(buffer, sizeof(buffer)) || in.gcount() > 0)
    {
        bytes.append(buffer, static_cast<std::size_t>(in.gcount()));
        if (bytes.size() > maxBytes)
            break;
    }
    if (in.bad())
    {
        error = velmor::localization::translate("The translation file cannot be read.");
        return nullptr;
    }
    return read(bytes.data(), bytes.size(), error);
}

std::unique_ptr<juce::LocalisedStrings> LocFile::createLocalisedStrings(const Table& table)
{
    // The framework reads its own format back; a pair it would read differently (a text ending
    // in a backslash, or holding the two characters of an escape) is left out.
    const auto build = [&table](const std::vector<bool>& keep)
    {
        juce::String text;
        text << "language: " << juce::String::fromUTF8(table.language.c_str()) << "\n";
        text << "countries:";
        for (const auto& c : table.countries)
            text << " " << juce::String::fromUTF8(c.c_str());
        text << "\n";
        for (std::size_t i = 0; i < table.pairs.size(); ++i)
            if (keep[i])
                text << "\"" << juce::String::fromUTF8(escape(table.pairs[i].first).c_str()) << "\" = \""
                     << juce::String::fromUTF8(escape(table.pairs[i].second).c_str()) << "\"\n";
        return std::make_unique<juce::LocalisedStrings>(text, false);
    };
    std::vector<bool> keep(table.pairs.size(), true);
    auto strings = build(keep);
    const auto& mappings = strings->getMappings();
    bool dropped = false;
    for (std::size_t i = 0; i < table.pairs.size(); ++i)
    {
        const auto source = juce::String::fromUTF8(table.pairs[i].first.c_str());
        if (!mappings.containsKey(source) || mappings[source] != juce::String::fromUTF8(table.pairs[i].second.c_str()))
            keep[i] = false, dropped = true;
    }
    if (dropped || mappings.size() != static_cast<int>(table.pairs.size()))
        strings = build(keep);
    return strings;
}

} // namespace velmor::app

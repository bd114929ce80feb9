/*
 * Builds, checks, merges and reads the .nfo, an XML file with a <movie> root. SheetGroups turns
 * the lines of a sheet into groups of elements, each with a function that writes it; NfoText
 * writes them one after another into a fresh file, while MergedNfoText copies an existing file
 * token by token and puts each group where its old elements stood. IsMovieNfo guards both the
 * merge and NfoIds by parsing the whole text first, so neither works on malformed input. Text from
 * a sheet passes through NfoLineText or a digits-only check before it is written.
 */
#include "app/library/nfo.h"

#include "platform/encoding.h"

#include <QByteArray>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <algorithm>
#include <functional>
#include <optional>

namespace {

QString Text(const CString& utf8) { return QString::fromUtf8(utf8.data(), qsizetype(utf8.size())); }

QByteArray ByteArray(const CString& bytes) { return QByteArray(bytes.data(), qsizetype(bytes.size())); }

// A reader that takes every name as written: a prefix is part of the name
// and an xmlns attribute an attribute like any other, so that a copied
// element comes out as it came in, and <m:movie> is no <movie>.
class CNfoReader : public QXmlStreamReader {
public:
    // With namespace processing on, a prefix that is not declared would be an error and xmlns
    // attributes would be kept apart from the others.
    explicit CNfoReader(const CString& bytes) : QXmlStreamReader(ByteArray(bytes)) { setNamespaceProcessing(false); }
};

CString Bytes(const QByteArray& bytes) { return CString(bytes.constData(), std::size_t(bytes.size())); }

// The characters XML 1.0 allows. A control character such as 0x1 let through would make the
// written file malformed, and the next save could not merge into it.
bool IsXmlCharacter(char32_t c) {
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
           (c >= 0x10000 && c <= 0x10FFFF);
}

// Takes off spaces and tabs alone; text of nothing else comes back empty.
CString Trimmed(const CString& text) {
    const std::size_t first = text.find_first_not_of(" \t");
    if (first == CString::npos) return CString();
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// The names of a line, as the sheet separates them.
std::vector<CString> Names(const CString& line) {
    std::vector<CString> names;
    const CString text = NfoLineText(line);
    // `<=` lets a text that ends in ", " take one last, empty piece, which is dropped like the
    // others. "A, , B" gives A and B; "A,B" has no space after its comma and stays one name.
    for (std::size_t start = 0; start <= text.size();) {
        const std::size_t comma = text.find(", ", start);
        const std::size_t end = comma == CString::npos ? text.size() : comma;
        if (CString name = Trimmed(text.substr(start, end - start)); !name.empty()) names.push_back(std::move(name));
        if (comma == CString::npos) break;
        start = comma + 2;
    }
    return names;
}

// "tt" in small letters and at least one digit, with nothing after the digits.
bool IsImdbId(const CString& id) {
    return id.size() > 2 && id.compare(0, 2, "tt") == 0 &&
           std::all_of(id.begin() + 2, id.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// An identifier of this form has the type imdb whichever site gave it, so it replaces the same
// entry in an old file.
CString UniqueIdType(const CString& site, const CString& id) { return IsImdbId(id) ? CString("imdb") : site; }

// One group of elements this program writes, and how it writes them.
struct Group {
    QString element;
    QString uniqueIdType;  // for uniqueid: the type it replaces
    // Writes the group's elements, the first after `before`, each next one after `indent`.
    std::function<void(QXmlStreamWriter&, const QString& before, const QString& indent)> write;
    // An empty group is neither written nor matched, so a value the sheet lacks leaves the old
    // file's element alone.
    bool empty = true;
};

void WriteText(QXmlStreamWriter& xml, const QString& name, const CString& utf8) {
    xml.writeTextElement(name, Text(utf8));
}

// A group of plain elements, one per value, each after the indent.
Group ValuesGroup(const QString& element, std::vector<CString> values) {
    // values.empty() is read here, before the list is moved into the lambda below; the other way
    // round each group would look empty.
    Group group{element, QString(), nullptr, values.empty()};
    group.write = [element, values = std::move(values)](QXmlStreamWriter& xml, const QString& before,
                                                        const QString& indent) {
        for (const CString& value : values) {
            // The first value is told by its address, not its text, so two equal values are still
            // spaced correctly.
            xml.writeCharacters(&value == &values.front() ? before : indent);
            WriteText(xml, element, value);
        }
    };
    return group;
}

std::vector<CString> OneValue(const CString& value) {
    return value.empty() ? std::vector<CString>() : std::vector<CString>{value};
}

// Accepts exactly four digits, with blanks around them; any other text gives no year at all.
CString Year(const CString& line) {
    const CString year = Trimmed(line);
    const bool digits = year.size() == 4 && std::all_of(year.begin(), year.end(), [](char c) {
                            return c >= '0' && c <= '9';
                        });
    return digits ? year : CString();
}

std::vector<Group> SheetGroups(const SheetLines& lines, const CString& site, const CString& id) {
    // The order of the pushes is the order of the elements in a fresh file, and of those added at
    // the end of a merged one.
    std::vector<Group> groups;
    groups.push_back(ValuesGroup(QStringLiteral("title"), OneValue(Trimmed(NfoLineText(lines[0])))));
    groups.push_back(ValuesGroup(QStringLiteral("originaltitle"), OneValue(Trimmed(NfoLineText(lines[1])))));
    groups.push_back(ValuesGroup(QStringLiteral("year"), OneValue(Year(lines[2]))));
    const int minutes = RuntimeMinutes(lines[6]);
    // RuntimeMinutes answers 0 when it finds no usable length, which gives an empty group instead
    // of a runtime of 0.
    groups.push_back(ValuesGroup(QStringLiteral("runtime"), OneValue(minutes > 0 ? std::to_string(minutes) : "")));
    groups.push_back(ValuesGroup(QStringLiteral("plot"), OneValue(Trimmed(NfoLineText(lines[7])))));
    groups.push_back(ValuesGroup(QStringLiteral("genre"), Names(lines[5])));
    groups.push_back(ValuesGroup(QStringLiteral("director"), Names(lines[3])));

    std::vector<CString> actors = Names(lines[4]);
    // As in ValuesGroup, the list is tested for emptiness before it is moved away.
    Group cast{QStringLiteral("actor"), QString(), nullptr, actors.empty()};
    cast.write = [actors = std::move(actors)](QXmlStreamWriter& xml, const QString& before, const QString& indent) {
        int order = 0;
        for (const CString& actor : actors) {
            xml.writeCharacters(order == 0 ? before : indent);
            xml.writeStartElement(QStringLiteral("actor"));
            // Children of <actor> go two spaces deeper than the element, whatever indent the file
            // uses.
            xml.writeCharacters(indent + QStringLiteral("  "));
            WriteText(xml, QStringLiteral("name"), actor);
            xml.writeCharacters(indent + QStringLiteral("  "));
            xml.writeTextElement(QStringLiteral("order"), QString::number(order++));
            xml.writeCharacters(indent);
            xml.writeEndElement();
        }
    };
    groups.push_back(std::move(cast));

    const CString identifier = Trimmed(NfoLineText(id));
    const QString type = Text(NfoLineText(UniqueIdType(site, identifier)));
    // The type is lowered for comparing in GroupOf, but written in its own case. Without an
    // identifier or a type there is nothing to write.
    Group unique{QStringLiteral("uniqueid"), type.toLower(), nullptr, identifier.empty() || type.isEmpty()};
    unique.write = [type, identifier](QXmlStreamWriter& xml, const QString& before, const QString&) {
        xml.writeCharacters(before);
        xml.writeStartElement(QStringLiteral("uniqueid"));
        xml.writeAttribute(QStringLiteral("type"), type);
        xml.writeAttribute(QStringLiteral("default"), QStringLiteral("true"));
        xml.writeCharacters(Text(identifier));
        xml.writeEndElement();
    };
    groups.push_back(std::move(unique));
    return groups;
}

// The group an existing element of <movie> belongs to, or null.
Group* GroupOf(std::vector<Group>& groups, const QXmlStreamReader& reader) {
    for (Group& group : groups) {
        // Skipping empty groups is what preserves old data: with no year in the sheet, an existing
        // <year> finds no group and is copied.
        if (group.empty || reader.qualifiedName() != group.element) continue;
        // A uniqueid of another type matches no group, so the identifiers that other sites gave
        // the film survive the merge.
        if (!group.uniqueIdType.isEmpty() &&
            reader.attributes().value(QStringLiteral("type")).toString().toLower() != group.uniqueIdType)
            continue;
        return &group;
    }
    return nullptr;
}

constexpr QStringView kIndent = u"\n  ";

void StartDocument(QXmlStreamWriter& xml) { xml.writeStartDocument(QStringLiteral("1.0"), true); }

}  // namespace

// Makes a sheet's line fit for an element: decoded to UTF-8, on one line, without the characters
// XML forbids. Line ends are removed and not turned into spaces, so "A\nB" becomes "AB"; tabs
// stay.
CString NfoLineText(const CString& line) {
    const CString utf8 = DecodeText(line);
    CString kept;
    kept.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size();) {
        char32_t c = 0;
        const std::size_t length = ValidSequenceAt(utf8, i, &c);
        if (length == 0) {  // cannot happen after DecodeText; skipped all the same
            ++i;
            continue;
        }
        // The sequence is copied whole from the decoded text, so a character of several bytes is
        // kept or dropped as one.
        if (IsXmlCharacter(c) && c != 0xA && c != 0xD) kept.append(utf8, i, length);
        i += length;
    }
    return kept;
}

// Reads a length in minutes from free text. "1h 45" gives 1 and 45, with the h after the first
// number, so 1 * 60 + 45 = 105. "105 min" stops after its first number and gives 105, and "2 h"
// gives 120. No number gives 0.
int RuntimeMinutes(const CString& line) {
    long numbers[2] = {0, 0};
    int count = 0;
    bool hours = false;
    for (std::size_t i = 0; i < line.size() && count < 2;) {
        if (line[i] >= '0' && line[i] <= '9') {
            long value = 0;
            for (; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i)
                value = std::min(value * 10 + (line[i] - '0'), 100000L);
            // The loop's test on `count` keeps this index within the two places.
            numbers[count++] = value;
            while (i < line.size() && line[i] == ' ') ++i;
            if (count == 1 && i < line.size() && (line[i] == 'h' || line[i] == 'H')) hours = true;
            else if (count == 1) break;
        } else {
            ++i;
        }
    }
    const long minutes = hours ? numbers[0] * 60 + numbers[1] : numbers[0];
    // A number is capped at 100000 while it is read, so a long run of digits cannot overflow. The
    // cap itself fails this test and gives 0.
    return minutes > 0 && minutes < 100000 ? int(minutes) : 0;
}

// Makes the whole file from the sheet, with nothing kept from an earlier one. It is also what
// MergedNfoText falls back on when the old text cannot be parsed.
CString NfoText(const SheetLines& lines, const CString& site, const CString& id) {
    QByteArray out;
    QXmlStreamWriter xml(&out);
    StartDocument(xml);
    xml.writeCharacters(QStringLiteral("\n"));
    xml.writeStartElement(QStringLiteral("movie"));
    for (const Group& group : SheetGroups(lines, site, id))
        if (!group.empty) group.write(xml, kIndent.toString(), kIndent.toString());
    xml.writeCharacters(QStringLiteral("\n"));
    xml.writeEndElement();
    xml.writeCharacters(QStringLiteral("\n"));
    return Bytes(out);
}

bool IsMovieNfo(const CString& bytes) {
    // Tested before parsing, so the cost of a huge file is bounded for each caller.
    if (bytes.size() > kMaxNfoSize) return false;
    CNfoReader reader(bytes);
    bool root = false;
    // Reads on to the end after the root is known, because an error may come late: an address on a
    // line after </movie> makes the text malformed and the answer false.
    while (!reader.atEnd()) {
        if (reader.readNext() == QXmlStreamReader::StartElement && !root) {
            if (reader.qualifiedName() != u"movie") return false;
            root = true;
        }
    }
    return root && !reader.hasError();
}

// Copies the old file and replaces just what the sheet knows. Elements of other kinds, comments
// and attributes are carried over, and so is the white space between the elements that stay.
CString MergedNfoText(const CString& existing, const SheetLines& lines, const CString& site, const CString& id) {
    if (!IsMovieNfo(existing)) return NfoText(lines, site, id);
    std::vector<Group> groups = SheetGroups(lines, site, id);
    // One flag per group, at the same index: it stops a second writing, and shows at </movie>
    // which groups are still to be added.
    std::vector<bool> written(groups.size(), false);

    QByteArray out;
    QXmlStreamWriter xml(&out);
    CNfoReader reader(existing);
    // Counts the open elements that were copied: 0 outside the root, 1 directly inside <movie>. It
    // changes after a token is handled, so a child's start tag and the tag </movie> are both seen
    // at 1.
    int depth = 0;
    QString indent = kIndent.toString();
    QString pending;  // white space between two children of <movie>, written before the next one kept
    while (!reader.atEnd()) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        if (token == QXmlStreamReader::StartDocument) {
            StartDocument(xml);
            xml.writeCharacters(QStringLiteral("\n"));
            continue;
        }
        if (token == QXmlStreamReader::EndDocument) continue;
        // Outside the root, each node goes on a line of its own.
        if (depth == 0 && token == QXmlStreamReader::Characters && reader.isWhitespace()) continue;
        if (depth == 1 && token == QXmlStreamReader::Characters && reader.isWhitespace()) {
            // Held back, since it is not yet known whether the next element stays. If that element
            // is dropped, its white space goes with it and leaves no blank line.
            pending += reader.text();
            // The children's indent: the last line of a white space that has one.
            const QString space = reader.text().toString();
            const qsizetype newline = space.lastIndexOf(u'\n');
            // For "\n\n    " the part from the last line end is "\n    ", which becomes the
            // indent. The bare "\n" before </movie> has nothing after its line end and leaves the
            // indent as it was.
            if (newline >= 0 && newline + 1 < space.size()) indent = space.mid(newline);
            continue;
        }
        if (depth == 1 && token == QXmlStreamReader::StartElement) {
            if (Group* group = GroupOf(groups, reader)) {
                const std::size_t index = std::size_t(group - groups.data());
                // The first old element of a group is replaced by all its new values, and later
                // ones are removed. With two old <genre> and three new ones, the three stand where
                // the first was.
                if (!written[index]) {
                    group->write(xml, pending.isEmpty() ? indent : pending, indent);
                    written[index] = true;
                }
                pending.clear();
                // Ends on the element's own end tag, which is not copied, so depth stays at 1
                // without a correction.
                reader.skipCurrentElement();
                continue;
            }
        }
        if (depth == 1 && token == QXmlStreamReader::EndElement) {
            // The groups the old file did not have go last in <movie>.
            bool appended = false;
            for (std::size_t i = 0; i < groups.size(); ++i) {
                if (groups[i].empty || written[i]) continue;
                groups[i].write(xml, indent, indent);
                appended = true;
            }
            // Puts </movie> on its own line when the old file had no white space before it.
            // Otherwise `pending` already holds that white space and is written below, after the
            // added groups.
            if (appended && pending.isEmpty()) pending = QStringLiteral("\n");
        }
        if (token == QXmlStreamReader::DTD) {
            // Its text may carry the white space before it.
            xml.writeDTD(reader.text().trimmed().toString());
            xml.writeCharacters(QStringLiteral("\n"));
            continue;
        }
        // Reached by whatever is kept inside <movie>, comments and the root's end tag included, so
        // the white space goes out just before it.
        if (depth == 1 && !pending.isEmpty()) {
            xml.writeCharacters(pending);
            pending.clear();
        }
        if (token == QXmlStreamReader::StartElement) {
            // By its name as written (see CNfoReader), its attributes, xmlns ones too, as they were.
            xml.writeStartElement(reader.qualifiedName().toString());
            xml.writeAttributes(reader.attributes());
        } else {
            xml.writeCurrentToken(reader);
        }
        if (token == QXmlStreamReader::StartElement) ++depth;
        if (token == QXmlStreamReader::EndElement) --depth;
        // Gives a line end after the root's end tag and after each comment outside it, in place of
        // the white space skipped above.
        if (depth == 0 && token != QXmlStreamReader::StartElement) xml.writeCharacters(QStringLiteral("\n"));
    }
    if (reader.hasError()) return NfoText(lines, site, id);
    return Bytes(out);
}

// Collects the films an .nfo names, the likeliest first: uniqueid elements marked default, then
// the other uniqueid elements, then the plain elements. Within each of these the order of the file
// is kept. Text that is no movie .nfo gives an empty list.
std::vector<CNfoId> NfoIds(const CString& bytes) {
    std::vector<CNfoId> ids;
    if (!IsMovieNfo(bytes)) return ids;
    std::vector<CNfoId> others;
    std::vector<CNfoId> plain;
    const auto add = [](std::vector<CNfoId>& to, const QString& type, const QString& value) {
        const CString id = Trimmed(NfoLineText(value.trimmed().toStdString()));
        const CString lower = type.toLower().toStdString();
        // Drops what cannot be an identifier: nothing left after trimming, more than 64 bytes, or
        // no type to go with it.
        if (id.empty() || id.size() > 64 || lower.empty()) return;
        if (std::any_of(id.begin(), id.end(), [](char c) { return c == ' ' || c == '\t'; })) return;
        // A plain <id> is added with the type imdb, so one that holds a bare number is dropped
        // here.
        if (lower == "imdb" && !IsImdbId(id)) return;
        to.push_back(CNfoId{lower == "imdb" ? CString("tmdb") : lower, id});
    };
    CNfoReader reader(bytes);
    int depth = 0;
    while (!reader.atEnd()) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        if (token == QXmlStreamReader::EndElement) --depth;
        if (token != QXmlStreamReader::StartElement) continue;
        // Looks at direct children of the root alone: an <id> inside an <actor> is at depth 3 and
        // does not name the film.
        if (++depth != 2) continue;
        const QStringView name = reader.qualifiedName();
        if (name == u"uniqueid") {
            const QString type = reader.attributes().value(QStringLiteral("type")).toString();
            // The value must be exactly "true"; an absent attribute or another spelling puts the
            // identifier in the second rank.
            const bool isDefault = reader.attributes().value(QStringLiteral("default")) == u"true";
            add(isDefault ? ids : others, type, reader.readElementText(QXmlStreamReader::SkipChildElements));
        } else if (name == u"id" || name == u"imdbid") {
            const QString value = reader.readElementText(QXmlStreamReader::SkipChildElements).trimmed();
            add(plain, QStringLiteral("imdb"), value);
        } else if (name == u"tmdbid") {
            add(plain, QStringLiteral("tmdb"), reader.readElementText(QXmlStreamReader::SkipChildElements));
        } else {
            continue;
        }
        // Without this the count would stay at 2 after the first identifier, and the next sibling,
        // counted as 3, would be missed.
        --depth;  // readElementText read the end element
    }
    ids.insert(ids.end(), others.begin(), others.end());
    ids.insert(ids.end(), plain.begin(), plain.end());
    // One row per film.
    std::vector<CNfoId> unique;
    // Keeps the first of equal entries, so a film named twice holds its best rank.
    for (const CNfoId& id : ids)
        if (std::find(unique.begin(), unique.end(), id) == unique.end()) unique.push_back(id);
    return unique;
}

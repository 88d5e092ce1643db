#include "sequence/SequenceFile.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <QStringDecoder>
#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "controls/PathText.h"
#include "controls/TextValue.h"
#include "sequence/RowKind.h"

namespace SequenceFile {

namespace {

using Col = CActionList::Column;

// What each byte is to the reader, looked up in one step: a 16 MB file is taken apart a
// byte at a time, and a chain of compares for each costs more than the rest of the work.
enum ByteClass : std::uint8_t { kSeparator = 1, kBlank = 2 };
constexpr std::array<std::uint8_t, 256> kByteClasses = [] {
    std::array<std::uint8_t, 256> classes{};
    for (const char c : {'/', '\r', '\n'}) {
        classes[static_cast<unsigned char>(c)] |= kSeparator;
    }
    for (const char c : {' ', '\t', '\r', '\n', '\v', '\f'}) {
        classes[static_cast<unsigned char>(c)] |= kBlank;
    }
    return classes;
}();
bool IsSeparator(char c) {
    return (kByteClasses[static_cast<unsigned char>(c)] & kSeparator) != 0;
}
bool IsBlank(char c) {
    return (kByteClasses[static_cast<unsigned char>(c)] & kBlank) != 0;
}
// A cell's character that the reader strips from a field's ends: only the ASCII blanks,
// since it strips bytes and a wider space is several bytes of UTF-8.
bool IsBlank(QChar c) {
    return c.unicode() < 0x80 && IsBlank(char(c.unicode()));
}

// The first "/", CR or LF from at on, or end. Most fields are a few bytes long, and a look
// at each of their bytes costs less than starting three searches; past them, memchr, many
// times faster over a long field than a loop over its bytes, in windows, so that a byte
// missing from the rest of the file never sends a search to its end for every field.
const char* NextSeparator(const char* at, const char* end) {
    const char* const near = end - at > 64 ? at + 64 : end;
#if defined(__SSE2__)
    // Sixteen bytes a step where the processor has the instructions for it.
    for (; near - at >= 16; at += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
        const __m128i hits = _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('/')),
                                          _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('\r')),
                                                       _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\n'))));
        if (const int mask = _mm_movemask_epi8(hits); mask != 0) {
            return at + std::countr_zero(unsigned(mask));
        }
    }
#endif
    for (; at < near; ++at) {
        if (IsSeparator(*at)) {
            return at;
        }
    }
    while (at < end) {
        const char* const window = end - at > kMaxFieldChars ? at + kMaxFieldChars : end;
        const char* found = window;
        for (const char c : {'/', '\r', '\n'}) {
            if (const void* hit = std::memchr(at, c, size_t(found - at))) {
                found = static_cast<const char*>(hit);
            }
        }
        if (found < window) {
            return found;
        }
        at = window;
    }
    return end;
}

// Tokens between "/", CR and LF, blanks stripped; empty ones are skipped. Each knows its
// line: CR LF, a lone LF and a lone CR each end one. A 16 MB file is scanned twice per
// load, and every nanosecond a byte costs 30 ms of a frozen window.
class Tokens {
public:
    explicit Tokens(QByteArrayView text) : at(text.data()), end(text.data() + text.size()) {}

    bool Next(QByteArrayView& token) {
        while (at < end) {
            for (; at < end && IsSeparator(*at); ++at) {
                if (*at == '\n' || (*at == '\r' && (at + 1 == end || at[1] != '\n'))) {
                    ++line;
                }
            }
            const char* b = at;
            at = NextSeparator(at, end);
            const char* e = at;
            while (b < e && IsBlank(*b)) {
                ++b;
            }
            while (e > b && IsBlank(e[-1])) {
                --e;
            }
            if (e > b) {
                token = QByteArrayView(b, e - b);
                return true;
            }
        }
        return false;
    }

    // The line of the token Next gave last.
    int Line() const { return line; }

private:
    const char* at;
    const char* end;
    int line = 1;
};

// The LFs of text, by memchr: a plain count looks at every byte on its own.
qsizetype LineBreaks(QByteArrayView text) {
    qsizetype count = 0;
    for (const char *at = text.data(), *end = at + text.size();
         (at = static_cast<const char*>(std::memchr(at, '\n', size_t(end - at)))) != nullptr;
         ++at) {
        ++count;
    }
    return count;
}

// Whether the token holds "null", which ends the reading. std::string_view searches with
// memchr, many times faster over a long field than a byte-by-byte compare.
bool HoldsNull(QByteArrayView token) {
    return std::string_view(token.data(), size_t(token.size())).find("null") !=
           std::string_view::npos;
}

// Whether some run of bytes between separators is longer than kMaxFieldChars, as a field
// longer than that needs; nearly every file has none. From the start of a run, the last
// separator among the next kMaxFieldChars + 1 bytes ends every run that starts before it,
// and none of those is too long: one search from the end of each window, so that the file
// is looked at in strides of 4 KB, not taken apart into its fields.
bool HasLongRun(QByteArrayView text) {
    const char* at = text.data();
    const char* const end = at + text.size();
    while (end - at > kMaxFieldChars) {
        const char* const window = at + kMaxFieldChars + 1;
        const char* last = nullptr;
        for (const char c : {'/', '\r', '\n'}) {
            const char* const from = last != nullptr ? last + 1 : at;
            if (const void* hit = ::memrchr(from, c, size_t(window - from))) {
                last = static_cast<const char*>(hit);
            }
        }
        if (last == nullptr) {
            return true;
        }
        at = last + 1;
    }
    return false;
}

// The line of the first field after the header longer than kMaxFieldChars, up to the
// token that ends the reading; 0 when there is none. A local 8-bit character takes at
// least one byte, so only a field of more bytes than that needs decoding to be counted.
int OverLongFieldLine(Tokens tokens, QByteArrayView text) {
    if (!HasLongRun(text)) {
        return 0;
    }
    QByteArrayView token;
    while (tokens.Next(token) && !HoldsNull(token)) {
        if (token.size() > kMaxFieldChars &&
            QString::fromLocal8Bit(token).size() > kMaxFieldChars) {
            return tokens.Line();
        }
    }
    return 0;
}

// A row's number: written straight into its string, one allocation and none of the
// locale's machinery, for each of up to 100,000 rows.
QString NumberText(qsizetype n) {
    char16_t digits[24];
    char16_t* const end = std::end(digits);
    char16_t* at = end;
    do {
        *--at = char16_t(u'0' + n % 10);
        n /= 10;
    } while (n > 0);
    return QString(reinterpret_cast<const QChar*>(at), end - at);
}

// The list as the reader edits it. Every edit lands on row r, the row index of the next
// entry, and r never goes back. So the rows before r and the rows from r on are kept in
// two stacks, and each insert, delete and step of r costs the same on a list of 100,000
// rows as on an empty one. A renumbering from r - 1 to the end is recorded as a stamp on
// the rows from r on and written into each row as it leaves that stack.
class ReadCursor {
public:
    // expected: about as many rows as the file will add, so that the rows are not moved
    // again each time the list outgrows its room.
    ReadCursor(const QList<Row>& existing, qsizetype expected)
        : after(existing.crbegin(), existing.crend()) {
        before.reserve(existing.size() + expected);
    }

    qsizetype Total() const { return before.size() + after.size(); }

    // Insert at r with column 0 = r + 1. Past the end it appends, keeping that number.
    void Insert(const QString& kind) {
        PutBackAtEnd();
        insertedAtR = before.size() == r;
        Row* row = nullptr;
        if (insertedAtR && after.isEmpty()) {
            // Row r is the last row: it stays where Advance would move it, at the end of
            // before, as nearly every row of a file read into an empty list does.
            row = &before.emplaceBack();
            atEnd = true;
        } else {
            row = insertedAtR ? &after.emplaceBack() : &before.emplaceBack();
        }
        row->cells[Col::ColNo] = NumberText(r + 1);
        row->cells[Col::ColAction] = kind;
    }

    // Removes the row of the last Insert, as long as r has not moved since.
    void DropInserted() {
        if (insertedAtR) {
            DeleteAtR();
        } else if (!before.isEmpty()) {
            before.removeLast();
        }
    }

    // Row r, or nullptr when no row has that index.
    Row* AtR() {
        if (atEnd) {
            return &before.last();
        }
        return after.isEmpty() ? nullptr : &after.last();
    }

    void Advance() {
        ++r;
        if (atEnd) {
            atEnd = false;
        } else if (!after.isEmpty()) {
            before.append(PopAfter());
        }
    }

    void DeleteAtR() {
        if (atEnd) {
            before.removeLast();
            atEnd = false;
        } else if (!after.isEmpty()) {
            PopAfter();
        }
    }

    // RenumberRows(r - 1).
    void RenumberFromBeforeR() {
        PutBackAtEnd();
        if (r >= 1 && before.size() == r) {
            before.last().cells[Col::ColNo] = NumberText(r);
        }
        stampTop = r + after.size();
        stampCount = after.size();
    }

    QList<Row> Finish() {
        QList<Row> rows = std::move(before);
        rows.reserve(rows.size() + after.size());
        while (!after.isEmpty()) {
            rows.append(PopAfter());
        }
        return rows;
    }

private:
    // Row r from the end of before back on top of after, where the edits other than the
    // ones above expect it.
    void PutBackAtEnd() {
        if (atEnd) {
            after.append(std::move(before.last()));
            before.removeLast();
            atEnd = false;
        }
    }

    Row PopAfter() {
        const qsizetype k = after.size() - 1;
        Row row = std::move(after.last());
        after.removeLast();
        if (k < stampCount) {
            row.cells[Col::ColNo] = NumberText(stampTop - k);
            stampCount = k;
        }
        return row;
    }

    QList<Row> before;  // rows 0 to min(r, total) - 1, and row r while atEnd
    QList<Row> after;   // rows r to the end, last row first: after.last() is row r
    qsizetype r = 0;
    bool insertedAtR = false;
    // Row r is the last row and kept as the last of before; after is empty.
    bool atEnd = false;
    // Rows after[0 .. stampCount) were renumbered: after[k] reads stampTop - k.
    qsizetype stampTop = 0;
    qsizetype stampCount = 0;
};

// Values by the bytes of their field, a bounded number of them: open addressing, so that a
// look-up is a hash of the bytes and a compare, without a division or a walk through nodes.
template <typename Value>
class ByBytes {
public:
    static constexpr std::size_t kMost = 8192;

    ByBytes() { entries.reserve(kMost); }

    const Value* Find(std::string_view bytes, std::size_t hash) const {
        for (std::size_t i = hash & kMask;; i = (i + 1) & kMask) {
            if (places[i] < 0) {
                return nullptr;
            }
            const Entry& entry = entries[std::size_t(places[i])];
            if (entry.key == bytes) {
                return &entry.value;
            }
        }
    }
    // bytes, not in yet, with its value; nullptr when the table is full. The values never
    // move: entries has its room from the start.
    const Value* Add(std::string_view bytes, std::size_t hash, Value value) {
        if (entries.size() == kMost) {
            return nullptr;
        }
        std::size_t i = hash & kMask;
        while (places[i] >= 0) {
            i = (i + 1) & kMask;
        }
        places[i] = std::int32_t(entries.size());
        entries.push_back({std::string(bytes), std::move(value)});
        return &entries.back().value;
    }

    // Eight bytes at a time, each word mixed in.
    static std::size_t HashOf(std::string_view bytes) {
        std::uint64_t h = std::uint64_t(bytes.size()) * 0x9E3779B97F4A7C15ull;
        const auto mix = [&h](std::uint64_t word) {
            h = (h ^ word) * 0xFF51AFD7ED558CCDull;
            h ^= h >> 32;
        };
        std::size_t at = 0;
        for (; at + 8 <= bytes.size(); at += 8) {
            std::uint64_t word;
            std::memcpy(&word, bytes.data() + at, 8);
            mix(word);
        }
        if (at < bytes.size()) {
            std::uint64_t word = 0;
            std::memcpy(&word, bytes.data() + at, bytes.size() - at);
            mix(word);
        }
        return std::size_t(h ^ (h >> 29));
    }

private:
    static constexpr std::size_t kMask = 2 * kMost - 1;
    struct Entry {
        std::string key;
        Value value;
    };
    std::vector<Entry> entries;
    std::vector<std::int32_t> places = std::vector<std::int32_t>(2 * kMost, -1);
};

// The texts a sequence repeats row after row (its kinds, TIMEs, marks, valve patterns,
// the paths of a few masks), each decoded once: every row that holds one shares a single
// copy, and a 100,000-row load makes one string per row, its number, instead of five.
// Bounded, since a file of texts that never repeat would only fill the table.
class SharedTexts {
public:
    const QString& Of(QByteArrayView token) {
        const std::string_view bytes(token.data(), size_t(token.size()));
        const std::size_t hash = ByBytes<QString>::HashOf(bytes);
        if (const QString* known = texts.Find(bytes, hash)) {
            return *known;
        }
        scratch = decoder(token);
        const QString* added =
            token.size() > kLongestShared ? nullptr : texts.Add(bytes, hash, scratch);
        return added != nullptr ? *added : scratch;
    }

    // A MASK entry's NAME and full path, made once for each path.
    struct MaskTexts {
        QString name;
        QString full;
    };
    const MaskTexts& MaskOf(QByteArrayView token, const QString& maskFolder) {
        const std::string_view bytes(token.data(), size_t(token.size()));
        const std::size_t hash = ByBytes<MaskTexts>::HashOf(bytes);
        if (const MaskTexts* known = masks.Find(bytes, hash)) {
            return *known;
        }
        const QString t = decoder(token);
        const bool hasFolder = PathText::HasFolder(t);
        maskScratch = {hasFolder ? PathText::FieldFileNameOf(t) : t,
                       hasFolder ? PathText::FromField(t) : maskFolder + PathText::FromField(t)};
        const MaskTexts* added =
            token.size() > kLongestShared ? nullptr : masks.Add(bytes, hash, maskScratch);
        return added != nullptr ? *added : maskScratch;
    }

private:
    static constexpr qsizetype kLongestShared = 512;

    // Local 8-bit, as QString::fromLocal8Bit reads it, without a decoder made per field.
    QStringDecoder decoder{QStringDecoder::System, QStringDecoder::Flag::Stateless};
    ByBytes<QString> texts;
    ByBytes<MaskTexts> masks;
    QString scratch;
    MaskTexts maskScratch;
};

// Why a field's text would not come back as that field; "" when it would. The reader
// tells the fields apart by their content and takes "/", CR and LF as separators; a MASK
// row's path is written with "\" for each "/", and fieldText is the text as written.
QString FieldLossOf(const QString& field, const QString& text, const QString& fieldText) {
    if (fieldText.contains(u'/')) {
        return QStringLiteral("its %1 holds \"/\", which separates the fields of the file")
            .arg(field);
    }
    if (text.contains(QStringLiteral("null"))) {
        return QStringLiteral("its %1 holds \"null\", where LOAD stops reading the file")
            .arg(field);
    }
    if (text.contains(QChar(0))) {
        return QStringLiteral("its %1 holds a NUL character, where LOAD stops reading the file")
            .arg(field);
    }
    if (text.contains(u'\r') || text.contains(u'\n')) {
        return QStringLiteral("its %1 holds a line break").arg(field);
    }
    // A lone half of a UTF-16 pair, pasted from a broken source, has no UTF-8 form.
    if (QString::fromLocal8Bit(text.toLocal8Bit()) != text) {
        return QStringLiteral("its %1 holds a character the file cannot hold").arg(field);
    }
    if (!text.isEmpty() && (IsBlank(text.front()) || IsBlank(text.back()))) {
        return QStringLiteral("LOAD drops the blanks at the ends of its %1").arg(field);
    }
    if (text.size() > kMaxFieldChars) {
        return QStringLiteral(
                   "its %1 is longer than %2 characters, and LOAD refuses a file "
                   "that holds one")
            .arg(field)
            .arg(kMaxFieldChars);
    }
    if (RowKindOf(text)) {
        return QStringLiteral("its %1 \"%2\" is an ACTION, which LOAD reads as a new row")
            .arg(field, text);
    }
    return {};
}

}  // namespace

QByteArray Write(const QList<Row>& rows) {
    QByteArray text;
    text.reserve(32 + rows.size() * 48);
    text.append(kHeader).append("\r\n");
    for (const Row& row : rows) {
        const QString& kind = row.cells[Col::ColAction];
        const QString value = RowKindOf(kind) == RowKind::Mask
                                  ? PathText::ToField(row.cells[Col::ColD])
                                  : row.cells[Col::ColName];
        text.append(kind.toLocal8Bit())
            .append('/')
            .append(value.toLocal8Bit())
            .append('/')
            .append(row.cells[Col::ColTime].toLocal8Bit())
            .append('/')
            .append(row.checked ? 'O' : 'X')
            .append("\r\n");
    }
    return text;
}

ReadResult Read(QByteArrayView text, const QList<Row>& existing, const QString& maskFolder,
                const MaskSink& masks) {
    ReadResult result;
    result.rows = existing;
    if (const qsizetype nul = text.indexOf('\0'); nul >= 0) {
        text = text.first(nul);
    }
    Tokens tokens(text);
    QByteArrayView token;
    if (!tokens.Next(token) || token != kHeader) {
        return result;
    }
    result.headerOk = true;
    result.overLongFieldLine = OverLongFieldLine(tokens, text);
    if (result.overLongFieldLine != 0) {
        return result;
    }

    ReadCursor list(existing, std::min<qsizetype>(kMaxRows, LineBreaks(text)));
    SharedTexts shared;
    // The kinds' names, in the order of RowKind: a kind's field is its name exactly.
    std::array<QString, 4> kindTexts;
    for (std::size_t kind = 0; kind < kindTexts.size(); ++kind) {
        kindTexts[kind] = RowKindName(RowKind(kind));
    }
    // What a text that is neither TIME nor check mark fills in the row being read.
    enum class Fills { Nothing, MaskPath, Name };
    Fills fills = Fills::Nothing;
    bool skipping = false;
    // A MASK entry whose row is in but whose path has not been read: if reading ends
    // here, the row is dropped, since a MASK row without a mask holds up every run on it.
    bool maskPending = false;
    while (tokens.Next(token)) {
        if (HoldsNull(token)) {
            break;
        }
        if (const std::optional<RowKind> named = RowKindOf(token)) {
            const QString& t = kindTexts[std::size_t(*named)];
            if (list.Total() >= kMaxRows) {
                result.rowLimitReached = true;
                break;
            }
            list.Insert(t);
            fills = named == RowKind::Mask ? Fills::MaskPath : Fills::Name;
            skipping = false;
            maskPending = fills == Fills::MaskPath;
            continue;
        }
        if (fills == Fills::MaskPath && !skipping) {
            const SharedTexts::MaskTexts& mask = shared.MaskOf(token, maskFolder);
            if (Row* row = list.AtR()) {
                row->cells[Col::ColName] = mask.name;
                row->cells[Col::ColD] = mask.full;
            }
            if (masks.addMask(mask.full) != 1) {
                list.DeleteAtR();
                list.RenumberFromBeforeR();
                masks.maskFailed(mask.full);
                skipping = true;
            }
            fills = Fills::Nothing;
            maskPending = false;
            continue;
        }
        // A mark of one byte, "O" or "X" as the bench writes them, is one character and
        // needs no text of its own.
        const bool oneByte = token.size() == 1;
        const QString* t = oneByte ? nullptr : &shared.Of(token);
        const bool oneChar = oneByte || t->size() == 1;
        if (skipping) {
            if (oneChar) {
                skipping = false;
            }
        } else if (oneChar) {
            if (Row* row = list.AtR()) {
                row->checked = oneByte ? token.front() == 'O' : *t == u"O";
            }
            list.Advance();
            maskPending = false;
        } else if (TextValue::IsAllDigits(*t)) {
            if (Row* row = list.AtR()) {
                row->cells[Col::ColTime] = *t;
            }
        } else if (fills == Fills::Name) {
            if (Row* row = list.AtR()) {
                row->cells[Col::ColName] = *t;
            }
        }
    }
    if (maskPending) {
        list.DropInserted();
    }
    result.rows = list.Finish();
    return result;
}

bool SameRow(const Row& written, const Row& read) {
    const bool mask = RowKindOf(written.cells[Col::ColAction]) == RowKind::Mask;
    return written.checked == read.checked &&
           written.cells[Col::ColAction] == read.cells[Col::ColAction] &&
           written.cells[Col::ColName] == read.cells[Col::ColName] &&
           written.cells[Col::ColTime] == read.cells[Col::ColTime] &&
           (!mask || written.cells[Col::ColD] == read.cells[Col::ColD]);
}

QString LossOf(const Row& row) {
    const QString& action = row.cells[Col::ColAction];
    const std::optional<RowKind> kind = RowKindOf(action);
    if (!kind) {
        return QStringLiteral("its ACTION \"%1\" is none of %2; LOAD skips it")
            .arg(action, RowKindList());
    }
    const bool mask = kind == RowKind::Mask;
    const QString& name = row.cells[Col::ColName];
    const QString& time = row.cells[Col::ColTime];
    const QString& path = row.cells[Col::ColD];
    const QString why =
        mask ? FieldLossOf(QStringLiteral("mask path"), path, PathText::ToField(path))
             : FieldLossOf(QStringLiteral("NAME"), name, name);
    if (!why.isEmpty()) {
        return why;
    }
    if (const QString timeWhy = FieldLossOf(QStringLiteral("TIME"), time, time);
        !timeWhy.isEmpty()) {
        return timeWhy;
    }
    if (mask && path.contains(u'\\')) {
        return QStringLiteral("its mask file's path holds \"\\\", which the file keeps for \"/\"");
    }
    if (mask && path.isEmpty()) {
        return QStringLiteral("it names no mask file");
    }
    // Written as "\ring.bmp", which holds no folder for the reader: the bare name of a
    // file in the mask folder, as the original bench's files write it.
    if (mask && path.lastIndexOf(u'/') == 0) {
        return QStringLiteral(
            "its mask file lies directly under \"/\", which LOAD takes for "
            "a file of the mask folder");
    }
    if (mask && name != PathText::FileNameOf(path)) {
        return QStringLiteral("the file keeps its mask's path only; its NAME comes back as \"%1\"")
            .arg(PathText::FileNameOf(path));
    }
    if (!mask && !name.isEmpty() && TextValue::IsAllDigits(name)) {
        return QStringLiteral("its NAME \"%1\" is all digits, which LOAD reads as a TIME")
            .arg(name);
    }
    if (!mask && name.size() == 1) {
        return QStringLiteral(
                   "its NAME \"%1\" has one character, which LOAD reads as the check mark")
            .arg(name);
    }
    if (time.size() == 1) {
        return QStringLiteral(
                   "its TIME \"%1\" has one character, which LOAD reads as the check mark")
            .arg(time);
    }
    if (!TextValue::IsAllDigits(time)) {
        return QStringLiteral(
                   "its TIME \"%1\" is not all digits, which LOAD does not read as a TIME")
            .arg(time);
    }
    return {};
}

}  // namespace SequenceFile

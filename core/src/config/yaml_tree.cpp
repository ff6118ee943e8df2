/*
 * Reads YAML text into Value nodes owned by a Document. Document::read repairs damaged bytes, then
 * TreeBuilder pulls events from EventReader one by one, with a stack of the lists and maps still
 * open; each of them joins its parent once it is complete. Values live in blocks that do not move,
 * so plain pointers between them hold while the Document lives. An alias becomes another pointer
 * to the same Value, so the result can share parts. copyOf gives one value a Document of its own
 * and duplicates what was shared.
 */
#include "config/yaml_tree.h"

#include "config/text_util.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>
#include <yaml.h>

namespace clash::config::yaml {

namespace {

constexpr std::string_view kNullTag = "tag:yaml.org,2002:null";
constexpr std::string_view kMergeTag = "tag:yaml.org,2002:merge";

std::string_view view(const yaml_char_t* text, size_t length)
{
    return {reinterpret_cast<const char*>(text), length};
}

// libyaml leaves a missing tag or anchor as a null pointer, which becomes an empty view here.
std::string_view view(const yaml_char_t* text)
{
    return text ? std::string_view(reinterpret_cast<const char*>(text)) : std::string_view();
}

bool isNullScalar(const yaml_event_t& event)
{
    const auto& scalar = event.data.scalar;
    if (view(scalar.tag) == kNullTag)
        return true;
    // Only a plain, untagged scalar can be null by its spelling: ~ is null, while "~" in quotes
    // stays a text.
    if (scalar.tag || scalar.style != YAML_PLAIN_SCALAR_STYLE)
        return false;
    const auto text = view(scalar.value, scalar.length);
    return text.empty() || text == "~" || text == "null" || text == "Null" || text == "NULL";
}

// Quoting "<<" makes it an ordinary key. The test runs on values as well, but attach uses the
// answer only for a scalar in key position.
bool isMergeKey(const yaml_event_t& event)
{
    const auto& scalar = event.data.scalar;
    if (view(scalar.tag) == kMergeTag)
        return true;
    return !scalar.tag && scalar.style == YAML_PLAIN_SCALAR_STYLE &&
           view(scalar.value, scalar.length) == "<<";
}

uint32_t lineOf(const yaml_event_t& event)
{
    // libyaml counts lines from 0.
    return static_cast<uint32_t>(event.start_mark.line + 1);
}

std::string parserError(const yaml_parser_t& parser)
{
    const std::string problem = parser.problem ? parser.problem : "unreadable YAML";
    // Reader errors concern the raw bytes, before lines are known, so libyaml gives a byte offset
    // for them instead of a mark.
    if (parser.error == YAML_READER_ERROR)
        return "YAML error at byte " + std::to_string(parser.problem_offset) + ": " + problem;
    std::string text = "YAML error at line " + std::to_string(parser.problem_mark.line + 1) +
                       ", column " + std::to_string(parser.problem_mark.column + 1) + ": " +
                       problem;
    if (parser.context)
        text += std::string(" (") + parser.context + ")";
    return text;
}

// Owns one libyaml parser and the event it last produced.
class EventReader
{
public:
    explicit EventReader(std::string_view text)
    {
        // The parser reads from the caller's text without copying it, so the text must outlive
        // this object.
        yaml_parser_initialize(&m_parser);
        yaml_parser_set_input_string(&m_parser, reinterpret_cast<const unsigned char*>(text.data()),
                                     text.size());
    }
    ~EventReader()
    {
        release();
        yaml_parser_delete(&m_parser);
    }
    // A copy would share the parser's buffers, and both destructors would free them.
    EventReader(const EventReader&) = delete;
    EventReader& operator=(const EventReader&) = delete;

    // The next event, or nullptr on a syntax error (see error()).
    const yaml_event_t* next()
    {
        // Frees the previous event, so pointers and views taken from it end with the next call;
        // whatever must last is copied before that.
        release();
        if (!yaml_parser_parse(&m_parser, &m_event))
            return nullptr;
        m_held = true;
        return &m_event;
    }
    std::string error() const { return parserError(m_parser); }

private:
    void release()
    {
        if (m_held)
            yaml_event_delete(&m_event);
        m_held = false;
    }

    yaml_parser_t m_parser{};
    yaml_event_t m_event{};
    bool m_held = false;
};

} // namespace

// Turns the events of one document into values, resolving aliases and merge
// keys on the way. Iterative: nesting depth costs heap, not stack.
class TreeBuilder
{
public:
    TreeBuilder(Document& document, LoadReport& report) : m_document(document), m_report(report) {}

    Status build(EventReader& events)
    {
        // Stops at the end of the first document, and later ones in the stream are not read. An
        // empty stream ends without any attach, so m_root stays unset by the builder.
        while (const yaml_event_t* event = events.next()) {
            Status status = handle(*event);
            if (!status)
                return status;
            if (event->type == YAML_DOCUMENT_END_EVENT || event->type == YAML_STREAM_END_EVENT)
                return std::monostate{};
        }
        return Status::failure(events.error());
    }

private:
    // A list or map that is still open. key holds a map key waiting for its value, and merges
    // collects the values of merge keys until the map closes. weight is the number of values the
    // node stands for with its aliases written out, itself included.
    struct Frame
    {
        Value* value;
        std::string anchor;
        uint64_t weight = 1;
        const Value* key = nullptr;
        bool keyIsMerge = false;
        std::vector<const Value*> merges;
    };
    struct Anchored
    {
        const Value* value;
        uint64_t weight;
    };

    Status handle(const yaml_event_t& event)
    {
        switch (event.type) {
        case YAML_SCALAR_EVENT:
            return scalar(event);
        case YAML_ALIAS_EVENT:
            return alias(event);
        case YAML_SEQUENCE_START_EVENT:
            return open(Value::Kind::Sequence, event, view(event.data.sequence_start.anchor));
        case YAML_MAPPING_START_EVENT:
            return open(Value::Kind::Map, event, view(event.data.mapping_start.anchor));
        case YAML_SEQUENCE_END_EVENT:
        case YAML_MAPPING_END_EVENT:
            return close();
        default:
            return std::monostate{};
        }
    }

    Status scalar(const yaml_event_t& event)
    {
        const bool null = isNullScalar(event);
        Value& value =
            m_document.make(null ? Value::Kind::Null : Value::Kind::Scalar, lineOf(event));
        // The event's buffer is freed on the next read, so the text is copied into the document.
        if (!null)
            value.scalar = m_document.keep(view(event.data.scalar.value, event.data.scalar.length));
        remember(view(event.data.scalar.anchor), value, 1);
        attach(value, 1, isMergeKey(event));
        return std::monostate{};
    }

    Status alias(const yaml_event_t& event)
    {
        const auto anchor = std::string(view(event.data.alias.anchor));
        const auto found = m_anchors.find(anchor);
        if (found == m_anchors.end())
            return Status::failure("YAML error at line " + std::to_string(lineOf(event)) +
                                   ": alias *" + anchor + " names no anchor defined before it");
        // Adds the full expanded size of the target, so nesting cannot hide growth. If a is a list
        // of nine scalars (weight 10) and b a list of nine *a (weight 91), m_expansion is 90 after
        // b, and nine *b add another 819.
        m_expansion += found->second.weight;
        if (m_expansion > Document::kMaxExpansion)
            return Status::failure("YAML error at line " + std::to_string(lineOf(event)) +
                                   ": aliases expand the document by more than " +
                                   std::to_string(Document::kMaxExpansion) +
                                   " values; refused as an alias bomb");
        attach(*found->second.value, found->second.weight, false);
        return std::monostate{};
    }

    Status open(Value::Kind kind, const yaml_event_t& event, std::string_view anchor)
    {
        if (m_stack.size() >= Document::kMaxDepth)
            return Status::failure("YAML error at line " + std::to_string(lineOf(event)) +
                                   ": nested deeper than " + std::to_string(Document::kMaxDepth) +
                                   " levels");
        // The anchor is only noted in the frame and registered in close(). An alias inside a node
        // therefore cannot name that same node, which keeps cycles out of the result.
        m_stack.push_back({&m_document.make(kind, lineOf(event)), std::string(anchor)});
        return std::monostate{};
    }

    Status close()
    {
        Frame frame = std::move(m_stack.back());
        // The frame has to leave the stack before attach, which takes the top frame as the parent;
        // otherwise the node would be added to itself.
        m_stack.pop_back();
        if (frame.value->isMap())
            applyMerges(frame);
        remember(frame.anchor, *frame.value, frame.weight);
        attach(*frame.value, frame.weight, false);
        return std::monostate{};
    }

    void remember(std::string_view anchor, const Value& value, uint64_t weight)
    {
        // A repeated anchor replaces the earlier one for the aliases that follow, as YAML
        // specifies.
        if (!anchor.empty())
            m_anchors.insert_or_assign(std::string(anchor), Anchored{&value, weight});
    }

    void attach(const Value& child, uint64_t weight, bool mergeKey)
    {
        if (m_stack.empty()) {
            m_document.m_root = &child;
            return;
        }
        Frame& parent = m_stack.back();
        // Counts keys and merge sources as well as ordinary values, so a map's weight covers the
        // entries that applyMerges adds later.
        parent.weight += weight;
        if (parent.value->isSequence()) {
            // The children of a map arrive as key, value, key, value: the first fills parent.key,
            // the second completes the pair and clears it for the next.
            parent.value->items.push_back(&child);
        } else if (!parent.key) {
            parent.key = &child;
            parent.keyIsMerge = mergeKey;
        } else {
            if (parent.keyIsMerge)
                parent.merges.push_back(&child);
            else
                parent.value->entries.emplace_back(parent.key, &child);
            parent.key = nullptr;
        }
    }

    // The map's own keys win; among the sources, the earlier one wins.
    void applyMerges(Frame& frame)
    {
        if (frame.merges.empty())
            return;
        // Run when the map closes, so the place of "<<" among the keys does not matter. With base
        // {a: 1, b: 2}, the map {<<: *base, b: 3} ends up as b: 3 followed by a: 1.
        std::unordered_set<std::string_view> present;
        for (const auto& [key, value] : frame.value->entries) {
            if (key->isScalar())
                present.insert(key->scalar);
        }
        for (const Value* merge : frame.merges) {
            if (merge->isMap()) {
                mergeFrom(*merge, frame, present);
                continue;
            }
            // An empty list passes this test and merges nothing, without a warning; a null does
            // not pass and is reported.
            const bool list =
                merge->isSequence() && std::all_of(merge->items.begin(), merge->items.end(),
                                                   [](const Value* item) { return item->isMap(); });
            if (!list) {
                m_report.warn("the merge key at line " + std::to_string(frame.value->line) +
                              " names neither a map nor a list of maps; ignored");
                continue;
            }
            for (const Value* source : merge->items)
                mergeFrom(*source, frame, present);
        }
    }

    static void mergeFrom(const Value& source, Frame& frame,
                          std::unordered_set<std::string_view>& present)
    {
        // Entries are shared with the source, not copied. The source closed earlier and has its
        // own merges applied, so chains of merges work. Keys that are not scalars are not compared
        // and are added every time.
        for (const auto& entry : source.entries) {
            if (!entry.first->isScalar() || present.insert(entry.first->scalar).second)
                frame.value->entries.push_back(entry);
        }
    }

    Document& m_document;
    LoadReport& m_report;
    std::vector<Frame> m_stack;
    std::unordered_map<std::string, Anchored> m_anchors;
    uint64_t m_expansion = 0;
};

Value& Document::make(Value::Kind kind, uint32_t line)
{
    // Starting a new block instead of growing the old one keeps the pointers already handed out
    // valid.
    if (m_valuesLeft == 0)
        reserve(kValuesPerBlock, 0);
    Value& value = *m_nextValue++;
    --m_valuesLeft;
    value.kind = kind;
    value.line = line;
    return value;
}

std::string_view Document::keep(std::string_view text)
{
    return m_texts->keep(text);
}

void Document::reserve(size_t values, size_t textBytes)
{
    // Slots left in the current block are given up when a new one starts, since make() fills only
    // the newest block.
    if (values > m_valuesLeft) {
        m_valueBlocks.push_back(std::make_unique<Value[]>(values));
        m_nextValue = m_valueBlocks.back().get();
        m_valuesLeft = values;
    }
    m_texts->reserve(textBytes);
}

namespace {

// Walks exactly as Document::copy does, counting a shared value once per place it appears, so that
// copyOf can reserve all the room at once. The two must change together; a count too low would
// only cost extra blocks.
void measure(const Value& value, size_t& values, size_t& textBytes)
{
    ++values;
    textBytes += value.scalar.size();
    for (const Value* item : value.items)
        measure(*item, values, textBytes);
    for (const auto& [key, item] : value.entries) {
        measure(*key, values, textBytes);
        measure(*item, values, textBytes);
    }
}

} // namespace

// Recursion is bounded by the depth a document may have when read.
const Value* Document::copy(const Value& value)
{
    // The reference stays good through the recursive calls below, even when they start new blocks.
    Value& out = make(value.kind, value.line);
    out.scalar = keep(value.scalar);
    out.items.reserve(value.items.size());
    for (const Value* item : value.items)
        out.items.push_back(copy(*item));
    out.entries.reserve(value.entries.size());
    for (const auto& [key, item] : value.entries)
        out.entries.emplace_back(copy(*key), copy(*item));
    return &out;
}

std::shared_ptr<const Document> Document::copyOf(const Value& value)
{
    auto document = std::shared_ptr<Document>(new Document());
    size_t values = 0;
    size_t textBytes = 0;
    measure(value, values, textBytes);
    document->reserve(values, textBytes);
    document->m_root = document->copy(value);
    return document;
}

bool Document::onDamagedLine(const Value& value) const
{
    // Looks only at the line where the value starts, so damage further down in a value of several
    // lines is not seen.
    return std::binary_search(m_damagedLines.begin(), m_damagedLines.end(), value.line);
}

Result<std::unique_ptr<Document>> Document::read(std::string_view text, LoadReport& report)
{
    auto document = std::unique_ptr<Document>(new Document());
    // Declared before the parser because text may point into it for the whole build. The finished
    // document does not need it, as scalars are copied.
    std::string repaired;
    // Text with a UTF-16 mark is never valid UTF-8, so without the second test its bytes would be
    // replaced before the parser could decode them.
    if (!isValidUtf8(text) && !startsWithUtf16Mark(text)) {
        // Replacements neither add nor remove line breaks, so the recorded lines still match the
        // repaired text.
        repaired = repairUtf8(text, document->m_damagedLines);
        text = repaired;
        std::string lines;
        for (size_t i = 0; i < document->m_damagedLines.size() && i < 10; ++i)
            lines += (i ? ", " : "") + std::to_string(document->m_damagedLines[i]);
        report.warn("bytes that are not UTF-8 read as U+FFFD on line(s) " + lines +
                    (document->m_damagedLines.size() > 10 ? ", ..." : ""));
    }
    EventReader events(text);
    TreeBuilder builder(*document, report);
    if (Status status = builder.build(events); !status)
        return Result<std::unique_ptr<Document>>::failure(status.error());
    return document;
}

} // namespace clash::config::yaml

#pragma once

#include "config/load_report.h"
#include "config/result.h"
#include "config/text_arena.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// A YAML document read into a light tree of our own. Profiles run to
// hundreds of thousands of lines, and a general-purpose node tree costs
// several times the reading itself in time and memory; this one is a flat
// arena of values that dies with the document.
//
// Reading resolves what the profile readers should never see: aliases point
// at their anchor's value (shared, never copied), and merge keys ("<<: *a",
// "<<: [*a, *b]") are applied, the map's own keys winning over merged ones
// and earlier sources over later ones. Aliases may not expand the document
// by more than a fixed number of values, so a "billion laughs" document is
// refused instead of being walked.
namespace clash::config::yaml {

struct Value
{
    enum class Kind : uint8_t { Null, Scalar, Sequence, Map };
    using Entry = std::pair<const Value*, const Value*>;

    Kind kind = Kind::Null;
    uint32_t line = 0;       // 1-based; 0 when unknown
    std::string_view scalar; // the text of a scalar, as written; owned by the document
    std::vector<const Value*> items;
    std::vector<Entry> entries; // map entries in document order, merges applied

    bool isNull() const { return kind == Kind::Null; }
    bool isScalar() const { return kind == Kind::Scalar; }
    bool isSequence() const { return kind == Kind::Sequence; }
    bool isMap() const { return kind == Kind::Map; }
};

class Document
{
public:
    // Values an alias or a merge key may add beyond what is written.
    static constexpr uint64_t kMaxExpansion = 1'000'000;
    static constexpr size_t kMaxDepth = 256;

    // The first document of text. Errors (syntax, an undefined alias, too
    // deep, too much expansion) refuse it; what reading tolerated goes to
    // `report` as warnings: bytes that are not UTF-8 (read as U+FFFD, their
    // lines listed) and merge keys that name no map.
    static Result<std::unique_ptr<Document>> read(std::string_view text, LoadReport& report);

    // A self-contained copy of one value and everything under it, lines kept,
    // sized to fit: a part of a large profile that outlives the profile's own
    // document. A value reached twice through an alias is copied twice.
    static std::shared_ptr<const Document> copyOf(const Value& value);

    // Null for a document without content.
    const Value* root() const { return m_root; }
    // Whether the value's line held bytes that were not UTF-8.
    bool onDamagedLine(const Value& value) const;
    // What owns the scalar texts: views into them stay valid while it
    // lives, also after the document is gone.
    std::shared_ptr<const TextArena> texts() const { return m_texts; }

private:
    friend class TreeBuilder;
    Value& make(Value::Kind kind, uint32_t line);
    std::string_view keep(std::string_view text);
    // Makes room for exactly this many values and text bytes.
    void reserve(size_t values, size_t textBytes);
    const Value* copy(const Value& value);

    // Values and scalar texts live in blocks that never move, so that the
    // pointers and views handed out stay valid; a large profile costs a few
    // hundred allocations instead of one or two per value.
    static constexpr size_t kValuesPerBlock = 1024;
    std::vector<std::unique_ptr<Value[]>> m_valueBlocks;
    Value* m_nextValue = nullptr;
    size_t m_valuesLeft = 0;
    std::shared_ptr<TextArena> m_texts = std::make_shared<TextArena>();
    const Value* m_root = nullptr;
    std::vector<uint32_t> m_damagedLines; // sorted
};

} // namespace clash::config::yaml

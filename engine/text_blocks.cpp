/*
 * Reads and writes the nested text blocks in which module records keep their parameters and state,
 * and also the flat key/value blocks. Writing walks a record and its children. For each it emits a
 * "type name [version N] {" header, then the record's own writer output, then its children, then a
 * closing brace. Reading parses the same headers, finds the target record by instance name,
 * applies the load filter and hands the block to the record's reader, replaying it for each voice
 * copy. The default reader and skip_block consume the closing brace, so the next header is where
 * the loop expects it.
 */
#include "engine/text_blocks.h"

#include <cstring>
#include <iomanip>
#include <istream>
#include <ostream>
#include <sstream>

#include "engine/host_listener.h"
#include "engine/module.h"
#include "parameters/parameter.h"
#include "platform/text.h"

namespace {

const char* orEmpty(const char* text)
{
    return text ? text : "";
}

// One white-space separated token; false at the end of the input or on a failed read.
bool readToken(std::istream& input, std::string& token)
{
    // Clearing first means a failed extraction leaves an empty token, which the empty check then
    // rejects.
    token.clear();
    input >> token;
    return !input.fail() && !token.empty();
}

// A token that must be a whole decimal integer; anything else fails the stream, so that a reader
// stops instead of taking garbage for a number.
bool readInteger(std::istream& input, int& value)
{
    std::string token;
    if (!readToken(input, token))
        return false;
    const char* end = nullptr;
    // The token must be consumed whole. "12" gives 12, while "12x" or "x" sets failbit so the
    // calling loop stops.
    value = platform::parseInt(token.c_str(), &end);
    if (end == token.c_str() || *end != '\0') {
        input.setstate(std::ios::failbit);
        return false;
    }
    return true;
}

const char* withoutIdentityPrefix(const char* name)
{
    return hasIdentityPrefix(name) ? name + kIdentityPrefixLength : name;
}

bool strippedNamesEqual(const char* a, const char* b)
{
    if (!a || !b)
        return a == b;
    return std::strcmp(withoutIdentityPrefix(a), withoutIdentityPrefix(b)) == 0;
}

// The search order of block targets: a module's following siblings, and after the last sibling
// that sibling's children.
module_record* nextInSearch(module_record* module)
{
    // Children of earlier siblings are never visited. A module with neither a next sibling nor a
    // child returns null, which ends the search.
    return module->next_sibling ? module->next_sibling : module->first_child;
}

module_record* findBlockTarget(module_record* first, const char* name)
{
    // The first pass uses the identity-aware comparison, so its match wins over the looser second
    // pass, which drops the prefix from both names before comparing them.
    for (module_record* m = first; m; m = nextInSearch(m))
        if (moduleNameEqualsNullSafe(m->instance_name, name))
            return m;
    for (module_record* m = first; m; m = nextInSearch(m))
        if (strippedNamesEqual(m->instance_name, name))
            return m;
    return nullptr;
}

// Runs `read` on the module, then once more per voice copy (newest first) from the same place in
// the input, so that every voice receives the text of its master. A stream that cannot seek gives
// the copies nothing.
template <typename Read>
void readIntoVoices(module_record* record, std::istream& input, Read read)
{
    // tellg is only asked when voice copies exist. On a stream that cannot report its position it
    // returns -1, and the copies are then skipped.
    const std::streampos start = record->voice_copies ? input.tellg() : std::streampos(-1);
    read(record);
    if (start == std::streampos(-1))
        return;
    for (module_list_node* node = record->voice_copies; node; node = node->next) {
        if (!node->module)
            continue;
        // The master's read may have hit end of input or failed, and seekg does nothing on a
        // failed stream, so the state is cleared first.
        input.clear();
        input.seekg(start);
        read(node->module);
    }
}

bool acceptedByLoadFilter(const module_record* record, std::int32_t flags)
{
    // With load_mode above 0, only marked parameters load unless load_all is set. Otherwise
    // everything loads, except marked parameters when skip_marked is above 0.
    const bool marked = (flags & kParameterMarked) != 0;
    if (record->load_mode > 0)
        return marked || record->load_all != 0;
    return !(marked && record->skip_marked > 0);
}

void reportAllParameters(module_record* record)
{
    // Only a listed record with a listener reports, with one call per parameter in list order.
    // Text-reporting parameters send their display text rather than only their id.
    if (!record->listed || !record->listener || !record->parameters)
        return;
    for (parameter_node* node = record->parameters->first; node; node = node->next) {
        Parameter* parameter = node->parameter;
        if (!parameter)
            continue;
        if (node->flags & kParameterReportsText)
            record->listener->parameterTextChanged(record, parameter->getId(), parameter->getDisplayText().c_str());
        else
            record->listener->parameterChanged(record, parameter->getId());
    }
}

template <typename Body>
void writeBlocks(module_record* first, std::ostream& output, const char* indent, bool withVersion, Body body)
{
    // Each nesting level is indented two spaces more than its parent.
    const std::string current = orEmpty(indent);
    const std::string next = current + "  ";
    for (module_record* m = first; m; m = m->next_sibling) {
        // An unlisted record is not written, and neither are its children.
        if (m->listed) {
            output << current << orEmpty(m->type_name) << ' ' << orEmpty(m->instance_name);
            if (withVersion)
                output << " version " << std::to_string(m->state_version);
            output << '\n' << current << "{\n";
            body(m, next.c_str());
            if (m->first_child)
                writeBlocks(m->first_child, output, next.c_str(), withVersion, body);
            output << current << "}\n";
        }
        // At the top level (empty indent) only `first` is written. Siblings are written only at
        // nested levels, as children of a written record.
        if (current.empty())
            break;
    }
}

} // namespace

int param_block_end(std::istream& input)
{
    // Skips white space and consumes a '}' when one follows, returning 1. Otherwise it returns 0
    // and leaves the next token unread.
    input >> std::ws;
    if (input.peek() == '}') {
        input.get();
        return 1;
    }
    return 0;
}

void skip_block(std::istream& input)
{
    if (!input.good())
        return;
    // Assumes the opening brace was already read, hence depth 1. Each nested '{' raises the depth.
    int depth = 1;
    char c = 0;
    while (input.get(c)) {
        if (c == '{') {
            ++depth;
        } else if (c == '}' && --depth == 0) {
            // One more character after the matching '}', such as the line end, is also taken.
            input.get(c);
            return;
        }
    }
}

int module_default_write_parameters(module_record* record, std::ostream& output, const char* indent)
{
    if (!record || !record->parameters)
        return 0;
    for (parameter_node* node = record->parameters->first; node; node = node->next) {
        const Parameter* parameter = node->parameter;
        // Parameters flagged as not written, unnamed ones and those with empty value text produce
        // no line.
        if (!parameter || (node->flags & kParameterNotWritten))
            continue;
        const char* name = parameter->getName();
        if (!name || !*name)
            continue;
        const std::string text = parameter->getValueText();
        if (!text.empty())
            output << orEmpty(indent) << ' ' << name << ' ' << text << '\n';
    }
    return 0;
}

int module_default_read_parameters(module_record* record, std::istream& input)
{
    if (!record)
        return 0;
    // A record with children stores its children's blocks instead of its own parameters. They are
    // read by instance name, and then the parent's closing brace is consumed.
    if (record->first_child) {
        read_module_blocks(record->first_child, input, 1);
        param_block_end(input);
        return 0;
    }
    if (!record->parameters)
        return 0;
    std::string name;
    std::string value;
    while (!param_block_end(input)) {
        // A name without its value is a truncated text: nothing more is applied.
        if (!readToken(input, name) || !readToken(input, value))
            break;
        // Unknown names, parameters flagged as not read and those the load filter rejects are
        // skipped without stopping the loop.
        parameter_node* node = module_find_parameter_by_name(record, name.c_str());
        if (!node || !node->parameter || (node->flags & kParameterNotRead))
            continue;
        if (!acceptedByLoadFilter(record, node->flags))
            continue;
        node->parameter->setValueFromText(value.c_str());
        // The module is notified of each value set from text. The listener is told about every
        // parameter afterwards, in one pass.
        if (record->notify)
            record->notify(record, node->parameter->getId(), kNotifyFromText);
    }
    reportAllParameters(record);
    return 0;
}

int printModuleState(module_record* first, std::ostream& output, const char* indent)
{
    // Writes versioned blocks using each record's parameter writer. A record without a writer gets
    // an empty block.
    writeBlocks(first, output, indent, true, [&output](module_record* m, const char* next) {
        if (m->write_parameters)
            m->write_parameters(m, output, next);
    });
    return 0;
}

int printModuleStateCompact(module_record* first, std::ostream& output, const char* indent, int kind)
{
    // Writes unversioned blocks using each record's state writer, passing `kind` through.
    writeBlocks(first, output, indent, false, [&output, kind](module_record* m, const char* next) {
        if (m->write_state)
            m->write_state(m, output, next, kind);
    });
    return 0;
}

int read_module_blocks(module_record* first, std::istream& input, int by_identity)
{
    // Version starts at 1 and changes only on a "version N" header, so a later block without one
    // keeps the last number read.
    int version = 1;
    std::string type;
    std::string name;
    std::string third;
    while (input.good()) {
        input >> std::ws;
        // A '}' ends the list of blocks and is left in the stream for the enclosing reader.
        if (input.peek() == '}' || !input.good())
            break;
        if (!readToken(input, type) || !readToken(input, name) || !readToken(input, third))
            break;
        // After "version N" the brace follows as a fifth token. A non-integer N stops the loop.
        if (third == "version") {
            std::string brace;
            if (!readInteger(input, version) || !readToken(input, brace))
                break;
        }
        // Any other third token stands for the "{".
        module_record* target = by_identity ? findBlockTarget(first, name.c_str()) : first;
        // A block with no matching target, or whose target is unlisted, is skipped whole so the
        // reader stays in step. Without by_identity the target is always `first`.
        if (!target || !target->listed) {
            skip_block(input);
            continue;
        }
        if (target->load_mode > 0 && target->load_all == 0) {
            // Filtered loading bypasses the record's own reader. The default parameter reader
            // applies the block to the record and to each voice copy.
            readIntoVoices(target, input, [&](module_record* m) {
                module_set_loaded_version(m, type.c_str(), version);
                module_default_read_parameters(m, input);
            });
        } else if (target->load_mode == 0 && target->load_all > 0 && target->skip_marked > 0) {
            // With no load mode but with both load_all and skip_marked set, the whole block is
            // dropped.
            skip_block(input);
        } else {
            // In every other case the record's own reader takes the block.
            module_read_block(target, input, type.c_str(), version);
        }
    }
    return 0;
}

void module_read_block(module_record* record, std::istream& input, const char* type, int version)
{
    if (!record)
        return;
    readIntoVoices(record, input, [&](module_record* m) {
        // Each copy gets the block's version before its reader runs, so getLoadedVersion reflects
        // this block during the read.
        module_set_loaded_version(m, type, version);
        if (m->read_parameters)
            m->read_parameters(m, input);
        else
            skip_block(input);  // keep the reader in step with the blocks
    });
}

int load_module_state(module_record* record, std::istream& input, int kind)
{
    if (!record)
        return 0;
    std::string type;
    std::string name;
    std::string brace;
    // Reads a sequence of "type name {" headers. After each header, the state readers of the
    // record and its voice copies consume the state, until the enclosing block's '}'.
    while (input.good()) {
        if (!readToken(input, type) || !readToken(input, name))
            break;
        brace.clear();
        // setw limits the brace token to 15 characters, and its text is not checked.
        input >> std::setw(16) >> brace;
        if (input.fail())
            break;
        readIntoVoices(record, input, [&](module_record* m) {
            if (m->read_state)
                m->read_state(m, input, kind);
        });
        if (param_block_end(input)) {
            // The '}' is put back, so the caller's reader sees the end of its block.
            input.unget();
            break;
        }
    }
    return 0;
}

void module_set_version(module_record* record, int version)
{
    if (!record)
        return;
    record->state_version = version;
    // Setting the version also resets the loaded version to the same value.
    record->loaded_version = version;
}

int module_get_version(const module_record* record)
{
    return record ? record->state_version : 0;
}

int module_get_loaded_version(const module_record* record)
{
    return record ? record->loaded_version : 0;
}

void module_set_loaded_version(module_record* record, const char* type, int version)
{
    if (!record)
        return;
    const bool ownType = type && record->type_name && std::strcmp(type, record->type_name) == 0;
    // For example, with state_version 3, a same-type block of version 2 gives 2. Version 5 gives
    // 3, and a block of another type also gives 3.
    record->loaded_version = (ownType && version <= record->state_version) ? version : record->state_version;
}

bool hasIdentityPrefix(const char* name)
{
    // The name must be longer than the prefix, so a bare prefix counts as no prefix. Beyond that,
    // underscores must stand at indices 0, 9, 14, 19 and 24.
    if (!name || std::strlen(name) <= static_cast<std::size_t>(kIdentityPrefixLength))
        return false;
    return name[0] == '_' && name[9] == '_' && name[14] == '_' && name[19] == '_' && name[24] == '_';
}

bool moduleNameEquals(const char* a, const char* b)
{
    const bool prefixA = hasIdentityPrefix(a);
    const bool prefixB = hasIdentityPrefix(b);
    // When both names carry a prefix, only the prefixes are compared and the rest of each name is
    // ignored.
    if (prefixA && prefixB)
        return std::strncmp(a, b, kIdentityPrefixLength) == 0;
    // With only one prefix, that name's remainder is compared with the whole of the other name.
    if (prefixA)
        return std::strcmp(a + kIdentityPrefixLength, b) == 0;
    if (prefixB)
        return std::strcmp(a, b + kIdentityPrefixLength) == 0;
    return std::strcmp(a, b) == 0;
}

bool moduleNameEqualsNullSafe(const char* a, const char* b)
{
    if (!a || !b)
        return a == b;
    return moduleNameEquals(a, b);
}

int kv_block_read(kv_block* block, std::istream& input)
{
    if (!block)
        return 0;
    // Pairs are cleared first, so a failed read leaves the block empty or partly filled.
    block->pairs.clear();
    std::string last;
    // The first token must be exactly "{". Otherwise the result is 0 and nothing beyond that token
    // is read.
    if (!readToken(input, last) || last != "{")
        return 0;
    std::string key;
    std::string value;
    while (readToken(input, key)) {
        last = key;
        if (key == "}")
            break;
        // A key without a value ends the read, and the result is 0.
        if (!readToken(input, value))
            break;
        last = value;
        block->pairs.emplace_back(key, value);
    }
    // The result is 1 only when the last token read was "}". So "{ }" gives 1 with no pairs, and
    // end of input inside the block gives 0.
    return last == "}" ? 1 : 0;
}

int kv_block_parse(kv_block* block, const char* text)
{
    // A null text parses as empty and returns 0.
    std::istringstream input(orEmpty(text));
    return kv_block_read(block, input);
}

void kv_block_write(const kv_block* block, std::string& output, int depth, const char* indent)
{
    if (!block)
        return;
    std::string prefix;
    // For example, depth 2 with indent "  " gives a four-space brace prefix and six-space pair
    // lines. A null indent writes no indentation.
    if (indent)
        for (int i = 0; i < depth; ++i)
            prefix += indent;
    const std::string inner = prefix + orEmpty(indent);
    output += prefix + "{\n";
    for (const auto& [key, value] : block->pairs)
        output += inner + key + " " + value + "\n";
    output += prefix + "}\n";
}

#pragma once
// Module settings as plain text. Three forms:
//
//   parameter lines    "<indent> <name> <value text>", one per parameter, inside a module block;
//   module block       "<type> <instance> version <N>" / "{" / parameter lines / child blocks / "}"
//                      (one module or a container tree, e.g. a module preset);
//   module state block "<type> <instance>" / "{" / the module's write_state output / "}"
//                      (sequencer patterns, song data).
//
// Tokens are separated by white space and read with stream extraction, so indentation and line
// breaks are free and a value is one token. Numbers never go through the stream's locale: the
// parameters write their value texts in the C locale and read them with atof semantics, and the
// version numbers are written and parsed here as plain decimal digits. A comma-decimal global
// locale therefore changes nothing.
//
// Every reader stops at the end of its input and on a failed read; a truncated or garbled text
// leaves the modules with what was read up to there.
//
// Threads: control thread only (preset and state loads, graph saves); these routines allocate and
// call the modules' text callbacks and the host listener.

#include <iosfwd>
#include <string>
#include <utility>
#include <vector>

struct module_record;

// Skips white space; when the next character is "}", consumes it and answers 1, otherwise leaves
// it unread and answers 0 (also at the end of the input).
int param_block_end(std::istream& input);

// Skips the rest of a block whose "{" was already read, nested blocks included, and the character
// after its "}" (the line break). Nothing at the end of the input.
void skip_block(std::istream& input);

// module_default_write_parameters and module_default_read_parameters, the default text callbacks
// that module_init installs, are declared in engine/module.h and defined here.

// Writes a block for every listed module of `first` and its following siblings (children nested
// inside their container's block); with an empty indent only `first` is considered. Answers 0.
int printModuleState(module_record* first, std::ostream& output, const char* indent);
// The same with state blocks: header without version, body from write_state(kind).
int printModuleStateCompact(module_record* first, std::ostream& output, const char* indent, int kind);

// Reads module blocks up to the "}" of the enclosing block, which is left unread. With
// by_identity 0 every block goes to `first`; with 1 each block goes to the module of its instance
// name (moduleNameEquals, then with identity prefixes stripped), searched from `first` on.
// Blocks of unknown or unlisted modules are skipped. Answers 0.
int read_module_blocks(module_record* first, std::istream& input, int by_identity);

// Applies one module block body (after its "{") through the module's own read_parameters, then
// replays the same text to each voice copy.
void module_read_block(module_record* record, std::istream& input, const char* type, int version);

// Reads one module state block into a module and its voice copies through read_state(kind).
// Answers 0.
int load_module_state(module_record* record, std::istream& input, int kind);

// Version of a module's parameter text format. Setting it sets state_version and loaded_version
// together; modules whose format changed call it with 2 or more right after module_init.
void module_set_version(module_record* record, int version);
int module_get_version(const module_record* record);
// The version of the block last read into the module; read callbacks use it to convert older
// texts.
int module_get_loaded_version(const module_record* record);
// loaded_version = version when the block's type is the module's own and the version is not newer
// than the module's; otherwise the module's own state_version.
void module_set_loaded_version(module_record* record, const char* type, int version);

// Identity prefixes: "_" + 8 + "_" + 4 + "_" + 4 + "_" + 4 + "_" + 12 characters (37 in all) in
// front of a display name.
constexpr int kIdentityPrefixLength = 37;
bool hasIdentityPrefix(const char* name);
// Two names with prefixes are equal when the prefixes are; with one prefix the rest is compared
// with the other name; without prefixes the names are compared. Neither may be null.
bool moduleNameEquals(const char* a, const char* b);
// As moduleNameEquals; two null names are equal, a null and a non-null name are not.
bool moduleNameEqualsNullSafe(const char* a, const char* b);

// A small stand-alone block of key/value pairs: "{", one "key value" line per pair, "}".
struct kv_block {
    std::vector<std::pair<std::string, std::string>> pairs;
};
// Replaces the pairs with those read; 1 when the block ended with "}", else 0.
int kv_block_read(kv_block* block, std::istream& input);
int kv_block_parse(kv_block* block, const char* text);
// Appends the block to `output`, each line prefixed by `indent` repeated `depth` times (pairs one
// indent deeper); a null indent writes no prefixes.
void kv_block_write(const kv_block* block, std::string& output, int depth, const char* indent);

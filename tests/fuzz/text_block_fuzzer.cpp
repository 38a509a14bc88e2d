// The text-block readers over hostile text, as presets and saved states feed them: a container
// holding two modules (one with a voice copy) reads module blocks by position and by name, one
// module block through the module's own reader, and one module state block. The first byte
// chooses the reader; the rest is the text. Whatever was read, the tree then writes itself out and
// reads that text back, which must leave it writing the same text again: a reader that takes in a
// value it cannot give back is a fault too.

#include "engine/module.h"
#include "engine/module_tree.h"
#include "engine/text_blocks.h"
#include "tests/engine/text_test_support.h"
#include "tests/fuzz/seed_words.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

void check(bool condition, const char* what, const std::string& detail = {})
{
    if (!condition) {
        std::fprintf(stderr, "fuzz_text_blocks: %s\n%s\n", what, detail.c_str());
        std::abort();
    }
}

struct Tree {
    Tree()
    {
        first = text_test::knob_new("knob", "first");
        second = text_test::knob_new("knob", "_01234567_89ab_cdef_0123_456789abcdefsecond");
        copy = text_test::knob_new("knob", "second_2");
        module_set_listed(copy, 0);
        module_enslave(second, copy);
        root.reset(text_test::container_new("root", {first, second, copy}));
    }

    std::string written() const
    {
        std::ostringstream out;
        printModuleState(root.get(), out, "");
        printModuleStateCompact(root.get(), out, "", 1);
        return out.str();
    }

    text_test::Tree root;
    module_record* first = nullptr;
    module_record* second = nullptr;
    module_record* copy = nullptr;
};

} // namespace

const std::vector<std::string>& fuzzrig::seedWords()
{
    static const std::vector<std::string> words = {
        "knob ", "container ", "root ", "first ", "second ", "second_2 ", "_01234567_89ab_cdef_0123_456789abcdef", "_01234567_89ab_cdef_0123_456789abcdefsecond ",
        "version ", "1", "2", "-1", "99999999999", "\n{\n", "}\n", "{", "}", " gain ", " pan ", " mode ", " label ",
        "0.5", "1e38", "-1e38", "nan", "inf", "-inf", "0x10", "6162", "4", "data ", "x-1", " ", "\n", "\t", "#"};
    return words;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0 || size > (1u << 16))
        return 0;
    const std::uint8_t options = data[0];
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    Tree tree;
    {
        std::istringstream input(text);
        switch (options % 4) {
        case 0:
        case 1:
            read_module_blocks(tree.root.get(), input, options % 2);
            break;
        case 2:
            module_read_block(tree.second, input, "knob", options >> 2);
            break;
        default:
            load_module_state(tree.second, input, 1);
            break;
        }
    }
    // Whatever was read, the tree writes out (state blocks too), and its module blocks read back into
    // a fresh tree to the same text.
    tree.written();
    std::ostringstream blocks;
    printModuleState(tree.root.get(), blocks, "");
    std::istringstream input(blocks.str());
    Tree fresh;
    read_module_blocks(fresh.root.get(), input, 0);
    std::ostringstream back;
    printModuleState(fresh.root.get(), back, "");
    check(back.str() == blocks.str(), "a written tree reads back differently", blocks.str() + "----\n" + back.str());
    return 0;
}

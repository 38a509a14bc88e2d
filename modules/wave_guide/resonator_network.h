#pragma once
// The wave-guide network shared by tube, tube4, reverb, organ and flute_resonator: cylindrical
// tube sections (elements) whose pressure waves travel through rings of cells, junctions (nodes)
// that scatter them by cross-section area, open (radiating) and closed (rigid) endings, input and
// output ports, and tone holes (chimneys) that a fingering table opens and closes with a linear
// cross-fade of their areas.
//
// A delay line is a ring of cells; every reader and writer is a cursor that steps one cell towards
// `prev` per sample, so the per-sample work has no modulo arithmetic and allocates nothing. A value
// written at one end is read at the other N/2 - 1 samples later (N cells).
//
// Building (control thread): the module builders create every element first (create_cylinder,
// create_chimney), then the nodes (create_node as soon as a node's branches are named), endings,
// ports and rows; binding copies the lines' cursors, which stay at their first cells until a tick
// runs, so every cursor of a line starts in step. The element, node, ending, input and output
// arrays are sized before anything binds to them and never grow afterwards: records point at each
// other. Allocation failure throws std::bad_alloc; the module creators turn it into a refusal.
//
// Running (audio thread): only cursors, cell values, filter states, input values, ramp and chimney
// area fields change. Nothing locks: a network is touched by one thread at a time.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Physical constants of the network (single precision).
constexpr float kSpeedOfSound = 343.54f;              // m/s, radiation filters
constexpr float kInverseSpeedOfSound = 0.0029108692f;  // cell counts
constexpr float kImpedanceFactor = 131.22261f;         // impedance of a tube end: factor / r²
constexpr float kElementAdmittanceFactor = 0.0076206373f;  // admittance of an element: r² × factor
constexpr float kInputAdmittanceFactor = 0.0076206378f;    // admittance of the end an input feeds

// The most cells one line may have; creators refuse geometry that needs more (about 96 MB).
constexpr std::int64_t kMaxLineCells = std::int64_t{1} << 22;

struct t_cell_float {
    float value;
    t_cell_float* next;
    t_cell_float* prev;
};

// A ring of `count` cells (always even), all 0. The four list cursors: `head` (cell 0, where the
// left end writes), `tail` (cell N-1, where the left end reads), `middle` (cell N/2, where the right
// end writes), `before_middle` (cell N/2 - 1, where the right end reads).
struct t_chained_list_float {
    std::int32_t count = 0;
    std::unique_ptr<t_cell_float[]> cells;
    t_cell_float* head = nullptr;
    t_cell_float* tail = nullptr;
    t_cell_float* middle = nullptr;
    t_cell_float* before_middle = nullptr;
};

// Builds the ring in place. Control thread; throws std::bad_alloc.
void create_chained_list_float(t_chained_list_float& line, std::int32_t count);

// Cells of a cylinder of that length at that rate: trunc((0.0029108692 × rate) × length) × 2 + 2,
// in single precision; -1 when that exceeds kMaxLineCells or is not a number.
std::int64_t resonator_line_cells(float sample_rate, float length);

struct t_resonator_node;

enum ResonatorElementType : std::int32_t { kElementCylinder = 0, kElementChimney = 1 };
enum ResonatorEnd : std::int32_t { kEndLeft = 0, kEndRight = 1 };

// A tube section. A cylinder has one line; a chimney (tone hole) has two, the hole when open and when
// closed, and no admittances: its junction works with areas.
struct t_resonator_element {
    void (*tick)(t_resonator_element& element, float damping) = nullptr;
    std::string name;
    std::int32_t type = kElementCylinder;
    float admittance_left = 0.0f;
    float admittance_right = 0.0f;
    float radius_left = 0.0f;   // metres
    float radius_right = 0.0f;  // metres
    float length = 0.0f;        // metres
    t_resonator_node* left_node = nullptr;
    t_resonator_node* right_node = nullptr;
    t_chained_list_float line;
    t_chained_list_float open_line;
    t_chained_list_float closed_line;
};

// Damps the wave arriving at the left end once per round trip, then steps the line's tail and
// before_middle cursors. Audio thread.
void cylinder_tick(t_resonator_element& element, float damping);
void chimney_tick(t_resonator_element& element, float damping);

enum EndingType : std::int32_t { kEndingOpen = 0, kEndingClosed = 1 };

// The termination of one element end: open (a radiation filter whose reflection is -1 at low
// frequencies and falls towards 0 at the Nyquist frequency) or closed (a rigid wall reflecting 0.99).
struct t_ending {
    std::string name;  // the element it terminates
    void (*tick)(t_ending& ending) = nullptr;
    std::int32_t type = kEndingOpen;
    std::int32_t end = kEndRight;
    float b0 = 0.0f;
    float a1 = 0.0f;
    float x1 = 0.0f;
    float y1 = 0.0f;
    t_chained_list_float* line = nullptr;
    t_cell_float* read_cursor = nullptr;
    t_cell_float* write_cursor = nullptr;
};

void open_ending_tick(t_ending& ending);
void closed_ending_tick(t_ending& ending);

enum InputKind : std::int32_t { kInputPressure = 0, kInputFlow = 1 };

struct t_resonator_input {
    void (*tick)(t_resonator_input& input, float sample) = nullptr;
    std::int32_t end = kEndLeft;
    std::int32_t kind = kInputPressure;
    std::string name;  // the element it feeds
    float impedance = 0.0f;
    float admittance = 0.0f;
    t_resonator_node* node = nullptr;
    t_chained_list_float* line = nullptr;
    t_cell_float* read_cursor = nullptr;
    t_cell_float* write_cursor = nullptr;
};

// A free end: the input imposes the total pressure at that end.
void free_end_input_tick(t_resonator_input& input, float sample);

struct t_resonator_output {
    float (*tick)(t_resonator_output& output) = nullptr;
    std::string name;
    std::int32_t end = kEndRight;
    t_chained_list_float* line = nullptr;
    t_cell_float* incoming_cursor = nullptr;
    t_cell_float* outgoing_cursor = nullptr;
};

// The pressure at the end (outgoing + incoming wave), or the outgoing wave alone.
float sum_output_tick(t_resonator_output& output);
float outgoing_output_tick(t_resonator_output& output);

enum NodeBranchOrientation : std::int32_t {
    kBranchLeftOfNode = 0,   // the node is at the element's right end
    kBranchRightOfNode = 1,  // the node is at the element's left end
};

struct t_node_branch {
    std::string name;
    std::int32_t orientation = kBranchLeftOfNode;
    t_cell_float* out_cursor = nullptr;
    t_cell_float* in_cursor = nullptr;
    float coefficient = 0.0f;
    float incoming = 0.0f;  // the wave read in the current sample, before the node writes
    t_resonator_element* element = nullptr;
    t_chained_list_float* line = nullptr;
};

enum NodeKind : std::int32_t { kNodeGeneral = 0, kNodeTwoPort = 1, kNodeChimney = 2 };

// A junction. The builders name its branches, set the counts and call create_node.
struct t_resonator_node {
    void (*tick)(t_resonator_node& node) = nullptr;
    std::int32_t kind = kNodeGeneral;
    std::string chimney_name;  // chimney junctions only: nodes are found by this name
    std::int32_t right_count = 0;  // branches whose element lies to the right of the node
    std::int32_t left_count = 0;
    float input_value = 0.0f;
    float scatter = 0.0f;  // two-port reflection constant, or 2 / total area of a chimney junction
    float input_gain = 0.0f;
    float sum_admittance = 0.0f;
    float inv_sum_admittance = 0.0f;
    float input_admittance = 0.0f;
    float impedance_right = 0.0f;
    float impedance_left = 0.0f;
    float chimney_radius = 0.0f;
    float chimney_area = 0.0f;
    float area_left = 0.0f;
    float area_right = 0.0f;
    float open_area = 0.0f;  // open_area + closed_area = chimney_area
    float closed_area = 0.0f;
    float open_gain = 0.0f;
    float closed_gain = 0.0f;
    // Chimney junction: how many samples (0 to 2) younger than the oldest cell the incoming waves
    // of the left and right tubes are read, between two cells, so that a tube's delay need not be
    // a whole number of samples (0: the oldest cell, as the lines are cut).
    float left_in_advance = 0.0f;
    float right_in_advance = 0.0f;
    float weight_left = 0.0f;
    float weight_right = 0.0f;
    float weight_open = 0.0f;
    float weight_closed = 0.0f;
    float radiation_b0_base = 0.0f;
    float radiation_a1_base = 0.0f;
    float radiation_b0 = 0.0f;
    float radiation_a1 = 0.0f;
    float radiation_x1 = 0.0f;
    float radiation_y1 = 0.0f;
    std::vector<t_node_branch> branches;
    t_cell_float* left_in = nullptr;
    t_cell_float* left_out = nullptr;
    t_cell_float* right_in = nullptr;
    t_cell_float* right_out = nullptr;
    t_cell_float* open_in = nullptr;
    t_cell_float* open_out = nullptr;
    t_cell_float* open_far = nullptr;
    t_cell_float* closed_in = nullptr;
    t_cell_float* closed_out = nullptr;
    t_cell_float* closed_far = nullptr;
};

// One row of a fingering table (one per note number). Pipe rows (organ) name one pipe and keep its
// line's cursors; chimney rows (flute) list the chimney junctions closed for that note.
struct t_fingering_row {
    std::int32_t row = 0;  // 1-based
    std::int32_t count = 0;
    std::int32_t cell_count = 0;
    t_cell_float* head = nullptr;
    t_cell_float* tail = nullptr;
    t_cell_float* before_middle = nullptr;
    t_ending* ending = nullptr;
    t_resonator_element* element = nullptr;
    std::vector<std::string> names;
    std::vector<t_resonator_node*> nodes;
    std::string name;
};

constexpr int kFingeringListSize = 128;

struct t_resonator {
    std::int32_t buffer_size = 0;
    std::int32_t current_row = 0;  // 0: none
    std::int32_t current_row_count = 0;
    std::int32_t opening_count = 0;
    std::int32_t closing_count = 0;
    std::int32_t ramp_active = 0;
    std::int32_t ramp_period = 0;  // samples between two ramp steps
    std::int32_t ramp_counter = 0;
    float sample_rate = 0.0f;
    float damping = 0.0f;  // applied by the cylinder ticks
    float ramp_step = 0.0f;  // fraction of a chimney's area moved per ramp step
    std::vector<t_resonator_element> elements;
    std::vector<t_resonator_node> nodes;
    std::vector<t_ending> endings;
    std::vector<t_resonator_input> inputs;
    std::vector<t_resonator_output> outputs;
    std::vector<t_fingering_row> rows;
    std::array<t_resonator_node*, kFingeringListSize> closing_nodes{};
    std::array<t_resonator_node*, kFingeringListSize> opening_nodes{};
    t_resonator_node* const* current_row_nodes = nullptr;
};

// --- Building (control thread) ---

// "init" followed by k, the names of the simple networks' elements and ports.
std::string resonator_init_name(int k);

// The caller has set the radii, the length and the name. Cylinder: its line and admittances.
// Chimney: both lines, at least 4 cells each.
void create_cylinder(t_resonator& network, t_resonator_element& element);
void create_chimney(t_resonator& network, t_resonator_element& element);
// An element with its radius at both ends, built as a cylinder or a chimney.
void resonator_add_element(t_resonator& network, t_resonator_element& element, const std::string& name,
                           float radius, float length, std::int32_t type);

// Completes a node whose branches, right_count and left_count are set: a chimney junction when a
// branch is a chimney, a two-port junction when one element lies on each side, a general junction
// otherwise.
void create_node(t_resonator& network, t_resonator_node& node);
// Names one branch of a node.
void resonator_name_branch(t_resonator_node& node, std::size_t index, const std::string& name,
                           std::int32_t orientation);

// Bind an ending, input or output (name, end and kind set) to its element end.
void attach_open_ending(t_ending& ending, t_resonator& network);
void attach_rigid_ending(t_ending& ending, t_resonator& network);
void attach_input(t_resonator_input& input, t_resonator& network);
void attach_output(t_resonator_output& output, t_resonator& network);

// Open (kEndingOpen) or closed ending named after its element, bound at once.
void resonator_set_ending(t_resonator& network, t_ending& ending, const std::string& name, std::int32_t end,
                          std::int32_t type);

// An input or output named after its element, bound at once.
void resonator_set_input(t_resonator& network, t_resonator_input& input, const std::string& name, std::int32_t end,
                         std::int32_t kind);
void resonator_set_output(t_resonator& network, t_resonator_output& output, const std::string& name,
                          std::int32_t end, float (*tick)(t_resonator_output& output));

t_resonator_element* find_resonator_element(const std::string& name, t_resonator& network);
t_ending* find_resonator_named_entry(const std::string& name, t_resonator& network);
t_resonator_node* find_resonator_node(const std::string& name, t_resonator& network);

void resolve_pipe_rows(t_resonator& network);
void resolve_chimney_rows(t_resonator& network);

// The default network: K cylinders "init1".."initK" (0.02 m, 0.3 m) with open right endings,
// inputs at their left ends, sum outputs at their right ends, 128 empty rows, damping 0.8.
void resonator_build(t_resonator& network, float sample_rate, std::int32_t buffer_size, int inputs, int outputs);

// Empties the network (the organ and flute build theirs in the same record).
void free_resonator_network(t_resonator& network);

// --- Running (audio thread, real-time safe) ---

// Selects fingering row r (1-based, within the rows): the chimneys that leave the closed list start
// opening, those that join it start closing.
void select_fingering_row(t_resonator& network, std::int32_t r);
// One step of the chimney cross-fades.
void advance_ramps(t_resonator& network);
// The per-sample pacing of the ramps: a step every ramp_period samples while a ramp is active.
void pace_ramps(t_resonator& network);

/*
 * Builds a complete compiled graph in memory from a handful of options: the global schedule, the
 * host bindings and, for each tile, the lowered steps with their exchange plan addresses.
 * `make_sample_graph` checks the options and runs a single-use `Builder`, whose constructor fixes
 * one memory layout for all tiles before any phase is made. Phases are then appended strictly in
 * order, and the size of the schedule's phase list serves as the number of the next phase, so the
 * functions that make phases must run in schedule order. Each phase function writes two views of
 * the same work: the global schedule, and one or more steps on each tile. Tensor numbers, random
 * draws and plan addresses also advance as the phases are made, so reordering calls changes the
 * graph that a seed gives.
 */
#include "quarn/sample/sample_graph.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

#include "quarn/exchange/topology.hpp"

namespace quarn_sample {
namespace {

using quarn_compiler::Allocation;
using quarn_compiler::AllocationKind;
using quarn_compiler::ExchangeRow;
using quarn_compiler::KernelCommand;
using quarn_compiler::Layout;
using quarn_compiler::LoweredComputeCommand;
using quarn_compiler::LoweredTileStep;
using quarn_compiler::OpId;
using quarn_compiler::Phase;
using quarn_compiler::Sharding;
using quarn_compiler::SpecializationKey;
using quarn_compiler::TensorId;
using quarn_compiler::Transfer;
using quarn_package::Binding;
using quarn_package::RegionSlice;

// Deterministic 64-bit generator (splitmix64): the same seed gives the same
// sequence on every platform.
class Random {
 public:
  // Any seed works, zero included, because `next` adds an odd constant to the state before it
  // mixes.
  explicit Random(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next() {
    state_ += 0x9E3779B97F4A7C15ull;
    std::uint64_t z = state_;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // `bound` must not be zero. The callers pass 4 and 32, powers of two that divide the 64-bit
  // range evenly, so the remainder favours no value; another bound would bring in a very small
  // bias.
  std::uint32_t below(std::uint32_t bound) { return static_cast<std::uint32_t>(next() % bound); }
  // Takes the top bit of one draw, so a coin advances the sequence by one step just as `below`
  // does.
  bool coin() { return (next() >> 63) != 0; }

 private:
  std::uint64_t state_;
};

// Relative phases of a layer. The ring reduction follows `REDUCTION`: its k-th
// exchange is `REDUCTION + 2k`, its k-th partial sum `REDUCTION + 2k + 1`, and
// the mlp residual comes last.
constexpr std::uint64_t GATHER = 0;
// These numbers are offsets from `layer_start`, and they must match the order in which the phase
// functions run: allocations are computed from them, while the phases themselves are numbered by
// the schedule's length.
constexpr std::uint64_t QKV = 1;
constexpr std::uint64_t ATTENTION_OPERANDS = 2;
constexpr std::uint64_t SCORES = 3;
constexpr std::uint64_t SOFTMAX = 4;
constexpr std::uint64_t VALUES_EXCHANGE = 5;
constexpr std::uint64_t VALUES = 6;
constexpr std::uint64_t ATTENTION_OUTPUT = 7;
constexpr std::uint64_t PROJECTION = 8;
constexpr std::uint64_t ATTENTION_RESIDUAL = 9;
constexpr std::uint64_t MLP_OPERANDS = 10;
constexpr std::uint64_t MLP_UP = 11;
constexpr std::uint64_t GELU = 12;
constexpr std::uint64_t MLP_DOWN = 13;
// Must stay the largest of these offsets, since the layer's length is computed as `REDUCTION` plus
// two phases per reduction step plus one. With 4 steps that is 14 + 8 + 1 = 23 phases.
constexpr std::uint64_t REDUCTION = 14;

// Made-up exchange instruction words of the sample's rows: an active row is
// `sans(1)`, one send or receive word pair per transfer, and an end word.
constexpr std::uint32_t SEND_WORD = 0x61000000u;
// The set bits of these words lie in the top byte, so a physical tile number, or an epoch number
// in the end word, can be ored into the lower 24 bits without disturbing them.
constexpr std::uint32_t RECEIVE_WORD = 0x62000000u;
constexpr std::uint32_t END_WORD = 0x6F000000u;

// Grid columns of the gemm output blocks (tile t holds block (t / C, t % C)).
constexpr std::uint32_t GRID_COLUMNS = 32;
constexpr std::uint32_t WORKERS = 6;
// Sets both the size of the table's slot, 4 x 64 = 256 bytes, and the number of words that
// `finish` generates for it, so the two cannot drift apart.
constexpr std::uint32_t GELU_TABLE_WORDS = 64;

// A byte range in tile memory. It names no tile, because the same slot is used on each of them.
struct Slot {
  std::uint32_t address = 0;
  std::uint32_t size = 0;
};

// The activation slots of one bank; a layer uses the bank of its parity.
struct Bank {
  // `plan_layout` gives two blocks of room to `attention_staging` and `mlp_staging`, which receive
  // from two tiles, and to `up` and `gelu`, whose blocks are twice as wide. `gather` has room for
  // `gather_sources` blocks.
  Slot gather, q, k, v, k_staging, scores, probabilities, v_staging, attention, attention_staging, projection,
      residual, mlp_staging, up, gelu, down, partial_staging, output;
};

// The order carries meaning. `projection_phase` uses 0, 1 and 2 as the q, k and v weights, and
// `plan_layout` doubles the fragment of each weight from `WUP` on, so a new weight must be placed
// with both in mind.
enum Weight : std::size_t { WQ, WK, WV, WO, WUP, WDOWN, WEIGHT_COUNT };
// Indexed by `Weight`, so the names must keep the order of the enum. They become part of the host
// input names.
constexpr std::array<const char*, WEIGHT_COUNT> WEIGHT_NAMES = {"wq", "wk", "wv", "wo", "w_up", "w_down"};

// Filled once by `plan_layout` and left unchanged afterwards, which lets `LayerContext` keep a
// pointer to one of the banks.
struct MemoryLayout {
  Slot input, positions, mask, gelu_table, norm_weight, output;
  std::vector<std::array<Slot, WEIGHT_COUNT>> weights;  // per layer
  std::array<Bank, 2> banks;
};

// Hands out consecutive slots of tile memory and never takes one back. Reuse between layers comes
// from the two banks, not from here.
class SlotCursor {
 public:
  explicit SlotCursor(std::uint64_t start) : cursor_(start) {}
  // The cursor moves on to the next multiple of 64, while the slot keeps the size asked for. From
  // 0x62000, a slot of 100 bytes ends at 0x62064 and the next one starts at 0x62080.
  Slot take(std::uint64_t size) {
    const std::uint64_t address = cursor_;
    cursor_ = (cursor_ + size + 63u) & ~std::uint64_t{63};
    // Tested after the cursor has moved, so the padding has to fit as well. Once it passes,
    // address and size are both small enough for the 32-bit casts below.
    if (cursor_ > SAMPLE_MEMORY_END)
      throw std::invalid_argument("sample graph options do not fit in tile memory");
    return {static_cast<std::uint32_t>(address), static_cast<std::uint32_t>(size)};
  }
  std::uint64_t cursor() const { return cursor_; }

 private:
  std::uint64_t cursor_;
};

// Must run before a `Builder` is constructed. With zero tiles the grid would have zero columns and
// the grid functions would divide by zero, and the upper limits keep the 32-bit block sizes from
// overflowing: the largest block is 2 x 256 x 256 = 131072 bytes.
void validate(const SampleOptions& options) {
  auto require = [](bool condition, const char* message) {
    if (!condition) throw std::invalid_argument(message);
  };
  const std::uint64_t chip_tiles = quarn_exchange::Topology::carrow().tile_count();
  if (options.tiles < 1 || options.tiles > chip_tiles) {
    throw std::invalid_argument("sample graph tiles must be 1 .. " + std::to_string(chip_tiles));
  }
  // Passing this limit does not mean that the graph fits. Even the smallest weights take 4 x 64 +
  // 2 x 128 = 512 bytes a layer, so 4096 layers need 2 MiB, far more than the range between the
  // plans and `SAMPLE_MEMORY_END`, and `plan_layout` throws.
  require(options.layers >= 1 && options.layers <= 4096, "sample graph layers must be 1 .. 4096");
  require(options.block_rows >= 1 && options.block_rows <= 256 && options.block_columns >= 1 &&
              options.block_columns <= 256 && options.sequence_block >= 1 && options.sequence_block <= 256,
          "sample graph block sizes must be 1 .. 256");
  // Multiples of 64 match the alignment of `SlotCursor::take`, so the weight fragments lie next to
  // each other without padding.
  require(options.weight_bytes >= 64 && options.weight_bytes % 64 == 0 && options.weight_bytes <= 0x10000,
          "sample graph weight bytes must be a multiple of 64 up to 65536");
  require(options.gather_sources >= 1 && options.gather_sources <= 8,
          "sample graph gather sources must be 1 .. 8");
  require(options.reduction_steps >= 1 && options.reduction_steps <= 64,
          "sample graph reduction steps must be 1 .. 64");
}

// Holds the graph under construction and the counters that number its tensors, operations and
// plans. Use one object for one `build` call: the result is moved out at the end and the counters
// are not reset.
class Builder {
 public:
  // Keeps a reference to `options`, which must therefore outlive the builder. The grid is at most
  // 32 columns wide: 128 tiles form 4 rows of 32, while 20 tiles form a single row of 20, so their
  // column stride is 1.
  explicit Builder(const SampleOptions& options)
      : options_(options),
        random_(options.seed),
        topology_(quarn_exchange::Topology::carrow()),
        tiles_(options.tiles),
        columns_(std::min<std::uint32_t>(GRID_COLUMNS, options.tiles)),
        block_bytes_(2u * options.block_rows * options.block_columns),
        score_bytes_(2u * options.block_rows * options.sequence_block),
        phases_per_layer_(REDUCTION + 2u * options.reduction_steps + 1u),
        idle_row_(std::make_shared<const std::vector<std::uint32_t>>(1, quarn_exchange::sans(0))) {
    // Neighbours in the same grid column, or next to each other when there is
    // only one grid row.
    column_stride_ = tiles_ > columns_ ? columns_ : 1u;
    // Comes first because it throws when the options do not fit, before the larger reservations
    // below are made.
    plan_layout();
    auto& schedule = result_.graph.schedule;
    schedule.tile_count = options.tiles;
    // Covers the whole schedule, so appending a phase does not move the earlier ones.
    schedule.phases.reserve(phase_count());
    result_.tiles.resize(tiles_);
    // An upper bound, used only to reserve. Per layer a tile gets 7 exchange and 12 compute steps,
    // plus one of each for every reduction step; the 3 are the embedding, the statistics exchange
    // and the final norm.
    const std::uint64_t steps_per_tile =
        3u + std::uint64_t{options.layers} * (20u + 2u * std::uint64_t{options.reduction_steps});
    for (std::uint32_t t = 0; t < tiles_; ++t) {
      auto& tile = result_.tiles[t];
      tile.program.tile = static_cast<std::uint16_t>(t);
      tile.program.steps.reserve(steps_per_tile);
      tile.plan_addresses.reserve(exchange_steps_per_tile());
      all_tiles_.push_back(static_cast<std::uint16_t>(t));
    }
    // Each tile has its own plan cursor, since the length of its rows depends on its own
    // transfers.
    plan_cursor_.assign(tiles_, SAMPLE_PLAN_BASE);
    row_words_.resize(tiles_);
  }

  SampleGraph build() {
    // The first random draw. After it, each layer draws one gather shift and one coin per tile,
    // and `finish` draws the GeLU table last.
    rotation_ = random_.below(4);
    // Must precede `prologue`, which allocates the weights by their tensor numbers. The weights
    // thus get the lowest ones: 0 .. 47 for 8 layers.
    make_weights();
    prologue();
    for (std::uint32_t layer = 0; layer < options_.layers; ++layer) transformer_layer(layer);
    epilogue();
    finish();
    return std::move(result_);
  }

 private:
  // One operand of a command: the schedule's view uses the tensor, the tile's program uses the
  // address as well. The address may be a staging slot rather than the place where the tensor was
  // produced.
  struct Operand {
    TensorId tensor;
    std::uint32_t address = 0;
  };

  // One phase before the layers and two after them. With 8 layers of 23 phases that is 1 + 184 + 2
  // = 187, numbered 0 .. 186.
  std::uint64_t phase_count() const { return 1u + std::uint64_t{options_.layers} * phases_per_layer_ + 2u; }
  std::uint64_t last_phase() const { return phase_count() - 1u; }
  // Also valid for `layer` equal to the number of layers, where it gives the statistics phase: 1 +
  // 8 x 23 = 185. `finish` relies on this for the end of the last instance.
  std::uint64_t layer_start(std::uint64_t layer) const { return 1u + layer * phases_per_layer_; }
  // Counts epochs, not phases: gather and attention output give two steps each, the other three
  // fixed exchanges of a layer one each, hence 7. The final 1 is the statistics exchange.
  // `plan_layout` sizes the plan area from this, so a new exchange must be counted here.
  std::uint64_t exchange_steps_per_tile() const {
    return std::uint64_t{options_.layers} * (7u + options_.reduction_steps) + 1u;
  }

  // Exchange plans first (bounded by their largest possible size), then the
  // host buffers, the weights of every layer and the two activation banks.
  void plan_layout() {
    // The most blocks a tile sends, or receives, in one epoch. At least 2, because the mlp
    // operands come from two tiles whatever `gather_sources` is.
    const std::uint64_t endpoints = std::max<std::uint64_t>(options_.gather_sources, 2u);
    // In words: two of header, `sans(1)` and the end word, and for each endpoint one pair to send
    // and one to receive. With 3 gather sources that is 4 x (2 + 2 + 12) = 64 bytes.
    const std::uint64_t largest_plan = 4u * (2u + 2u + 4u * endpoints);
    // The slots start on the next 4 KiB boundary after the plan area. With the default options 89
    // plans of 64 bytes end at 0x61640, so the cursor starts at 0x62000.
    SlotCursor cursor((SAMPLE_PLAN_BASE + exchange_steps_per_tile() * largest_plan + 0xFFFu) &
                      ~std::uint64_t{0xFFF});
    // Needed because the cursor's constructor does not check its start, so plans that are too
    // large are caught here.
    if (cursor.cursor() > SAMPLE_MEMORY_END)
      throw std::invalid_argument("sample graph options do not fit in tile memory");
    layout_.input = cursor.take(block_bytes_);
    layout_.positions = cursor.take(block_bytes_);
    layout_.mask = cursor.take(score_bytes_);
    layout_.gelu_table = cursor.take(4u * GELU_TABLE_WORDS);
    layout_.norm_weight = cursor.take(2u * options_.block_columns);
    layout_.output = cursor.take(block_bytes_);
    layout_.weights.resize(options_.layers);
    for (auto& weights : layout_.weights) {
      for (std::size_t w = 0; w < WEIGHT_COUNT; ++w) {
        // The mlp weights get twice the bytes, as both of them have a side of two blocks' columns.
        weights[w] = cursor.take(w >= WUP ? 2u * options_.weight_bytes : options_.weight_bytes);
      }
    }
    const std::uint64_t a = block_bytes_;
    // Both banks have the same slots in the same order, so a layer's addresses differ from those
    // of the layer two before it only in the weights.
    for (auto& bank : layout_.banks) {
      bank.gather = cursor.take(a * options_.gather_sources);
      bank.q = cursor.take(a);
      bank.k = cursor.take(a);
      bank.v = cursor.take(a);
      bank.k_staging = cursor.take(a);
      bank.scores = cursor.take(score_bytes_);
      bank.probabilities = cursor.take(score_bytes_);
      bank.v_staging = cursor.take(a);
      bank.attention = cursor.take(a);
      bank.attention_staging = cursor.take(2u * a);
      bank.projection = cursor.take(a);
      bank.residual = cursor.take(a);
      bank.mlp_staging = cursor.take(2u * a);
      bank.up = cursor.take(2u * a);
      bank.gelu = cursor.take(2u * a);
      bank.down = cursor.take(a);
      bank.partial_staging = cursor.take(a);
      bank.output = cursor.take(a);
    }
  }

  // The schedule and the tile programs use logical tile numbers. Physical ones appear only in the
  // exchange words and in the slices of host bindings.
  std::uint32_t physical(std::uint32_t tile) const { return topology_.logical_to_physical[tile]; }
  std::uint32_t grid_row(std::uint32_t tile) const { return tile / columns_; }
  std::uint32_t grid_column(std::uint32_t tile) const { return tile % columns_; }
  // The last grid row may be shorter than the others: with 40 tiles, tiles 32 .. 39 form a row of
  // 8.
  std::uint32_t row_width(std::uint32_t tile) const {
    return std::min(columns_, tiles_ - grid_row(tile) * columns_);
  }
  // Wraps around the tile count: of 128 tiles, tile 100 at distance 32 gives tile 4. A step
  // backwards is written as `tiles_` minus the distance, which keeps the arithmetic unsigned.
  std::uint32_t neighbour(std::uint32_t tile, std::uint32_t distance) const {
    return (tile + distance) % tiles_;
  }

  // Numbers tensors consecutively in the order of the calls and records the layout at the same
  // moment, so entry n of `layouts` describes tensor n.
  TensorId new_tensor(std::vector<std::uint16_t> tiles, Sharding sharding) {
    const TensorId tensor{next_tensor_++};
    result_.graph.schedule.layouts.push_back(Layout{tensor, std::move(tiles), sharding, 64});
    return tensor;
  }

  // `until` is inclusive: it names the last phase in which the slot is held. The host input, read
  // in phase 0 alone, has the range 0 .. 0.
  void allocate(TensorId tensor, std::uint32_t tile, Slot slot, std::uint64_t from, std::uint64_t until,
                AllocationKind kind = AllocationKind::Home{}) {
    result_.graph.schedule.allocations.push_back(
        Allocation{tensor, static_cast<std::uint16_t>(tile), slot.address, slot.size, from, until, kind});
  }

  // Staged data lives through the exchange and the phase directly after it, so a command that
  // reads a staging slot must run in that very next phase.
  void stage(TensorId tensor, std::uint32_t tile, Slot slot, std::uint64_t exchange_phase) {
    allocate(tensor, tile, slot, exchange_phase, exchange_phase + 1u,
             AllocationKind::ExchangeStaging{exchange_phase});
  }

  // The host sees one f16 array with a row per logical tile, and two bytes per value give the
  // column count. The slices follow each other in logical order although each names a physical
  // tile: with 1024-byte slots, tile 3 starts at byte 3072. Tensors marked as replicated are bound
  // in the same way, with one fragment per tile.
  Binding binding(std::string name, Slot slot) const {
    Binding result{std::move(name), "f16", {tiles_, slot.size / 2u}, {}};
    result.slices.reserve(tiles_);
    for (std::uint32_t t = 0; t < tiles_; ++t) {
      result.slices.push_back(
          RegionSlice{physical(t), slot.address, std::uint64_t{t} * slot.size, slot.size});
    }
    return result;
  }

  // ---- exchange phases ----

  // Appends an exchange phase with the transfers of each epoch, and to every
  // tile one exchange step per epoch: an idle `sans(0)` row when the tile
  // neither sends nor receives in that epoch.
  void exchange_phase(const std::vector<std::vector<Transfer>>& epochs) {
    auto& phases = result_.graph.schedule.phases;
    const std::uint64_t phase = phases.size();
    Phase::Exchange exchange;
    std::size_t total = 0;
    for (const auto& transfers : epochs) total += transfers.size();
    exchange.transfers.reserve(total);
    // The schedule's phase keeps one flat list in epoch order. Which epoch a transfer belongs to
    // is recorded only in the tiles' steps.
    for (const auto& transfers : epochs) {
      exchange.transfers.insert(exchange.transfers.end(), transfers.begin(), transfers.end());
    }
    phases.push_back(std::move(exchange));
    for (std::uint64_t epoch = 0; epoch < epochs.size(); ++epoch) {
      // Clearing keeps the capacity of the scratch vectors, which are reused for every epoch of
      // the graph.
      for (auto& words : row_words_) words.clear();
      // Each transfer adds two words to the sender's row and two to the receiver's, in list order.
      // A tile that sends two blocks and receives two thus has 8 words, and 10 with the first and
      // last word.
      for (const Transfer& transfer : epochs[epoch]) {
        auto& send = row_words_[transfer.source_tile];
        send.push_back(SEND_WORD | physical(transfer.destination_tile));
        send.push_back(transfer.bytes);
        auto& receive = row_words_[transfer.destination_tile];
        receive.push_back(RECEIVE_WORD | physical(transfer.source_tile));
        receive.push_back(transfer.bytes);
      }
      for (std::uint32_t t = 0; t < tiles_; ++t) {
        const auto& words = row_words_[t];
        // Idle steps all share one immutable row, so a tile that sits out an epoch costs no new
        // vector.
        ExchangeRow row = idle_row_;
        if (!words.empty()) {
          std::vector<std::uint32_t> active;
          active.reserve(words.size() + 2u);
          active.push_back(quarn_exchange::sans(1));
          active.insert(active.end(), words.begin(), words.end());
          active.push_back(END_WORD | static_cast<std::uint32_t>(epoch));
          row = std::make_shared<const std::vector<std::uint32_t>>(std::move(active));
        }
        auto& tile = result_.tiles[t];
        // A plan holds two header words and the row.
        tile.plan_addresses.push_back(plan_cursor_[t]);
        // Rounded up to 8 bytes: an idle row gives 4 x (2 + 1) = 12 bytes and takes 16. Active
        // rows have an even number of words and need no padding, so no plan exceeds the bound used
        // in `plan_layout`.
        plan_cursor_[t] += (4u * (2u + static_cast<std::uint32_t>(row->size())) + 7u) & ~7u;
        // The row is moved away here, so its size has to be read before. Every tile gets this step
        // and a plan address together, which keeps `plan_addresses` in line with its exchange
        // steps.
        tile.program.steps.emplace_back(LoweredTileStep::Exchange{phase, epoch, std::move(row)});
      }
    }
  }

  void transfer(std::vector<Transfer>& transfers, std::uint32_t source, std::uint32_t destination,
                TensorId tensor, std::uint32_t bytes) const {
    // A tile can turn out to be its own neighbour, as with one tile, or with two tiles at distance
    // 2. Nothing is sent then, but the callers still allocate the staging slot.
    if (source == destination) return;
    transfers.push_back(
        Transfer{static_cast<std::uint16_t>(source), static_cast<std::uint16_t>(destination), tensor, bytes});
  }

  // ---- compute phases ----

  std::uint64_t begin_compute() {
    // Sets the current operation, phase and command list that `command` and `idle` use, so it must
    // be called before the first of them in each compute phase.
    auto& phases = result_.graph.schedule.phases;
    compute_phase_ = phases.size();
    compute_op_ = OpId{next_op_++};
    phases.push_back(Phase::Compute{compute_op_, {}});
    // Points into the phase just appended, and is replaced at the next compute phase. An exchange
    // phase leaves it alone, so a `command` issued after an exchange without a new `begin_compute`
    // would land in the earlier compute phase.
    commands_ = &std::get<Phase::Compute>(phases.back().value).commands;
    return compute_phase_;
  }

  void command(std::uint32_t tile, Operand output, Operand left, Operand right,
               std::vector<std::uint32_t> arguments, const SpecializationKey& specialization,
               const std::map<std::string, std::string>& metadata) {
    // The schedule's command is made first because it copies `arguments`; the tile's step below
    // then moves them. In the opposite order the schedule would receive an empty list.
    commands_->push_back(KernelCommand{static_cast<std::uint16_t>(tile),
                                       output.tensor,
                                       {left.tensor, right.tensor},
                                       arguments,
                                       specialization,
                                       metadata});
    result_.tiles[tile].program.steps.emplace_back(
        LoweredTileStep::Compute{LoweredComputeCommand{compute_op_,
                                                       compute_phase_,
                                                       output.tensor,
                                                       {left.tensor, right.tensor},
                                                       output.address,
                                                       {left.address, right.address},
                                                       std::move(arguments),
                                                       specialization,
                                                       metadata}});
  }

  // Leaves no trace in the schedule's phase, which lists only the tiles that compute. The step
  // still carries the operation and phase, so each tile has a step there.
  void idle(std::uint32_t tile) {
    result_.tiles[tile].program.steps.emplace_back(LoweredTileStep::IdleCompute{compute_op_, compute_phase_});
  }

  // The key holds no address and no tile number, so tiles that do the same work get equal keys.
  static SpecializationKey kernel(std::string operation, std::vector<std::uint64_t> shape, std::string role,
                                  std::uint32_t alignment) {
    return SpecializationKey{std::move(operation), std::move(shape), WORKERS, std::move(role), alignment};
  }

  // The output block is the tile's place in the grid: with 32 columns, tile 70 holds block row 2,
  // column 6.
  std::map<std::string, std::string> gemm_metadata(const std::string& label, std::uint32_t layer,
                                                   std::uint32_t tile) const {
    return {{"label", label},
            {"layer", std::to_string(layer)},
            {"output_block_row", std::to_string(grid_row(tile))},
            {"output_block_column", std::to_string(grid_column(tile))}};
  }

  static std::map<std::string, std::string> elementwise_metadata(const std::string& label,
                                                                 std::uint32_t layer) {
    return {{"label", label}, {"layer", std::to_string(layer)}};
  }

  // ---- the graph ----

  void make_weights() {
    weights_.resize(options_.layers);
    for (std::uint32_t layer = 0; layer < options_.layers; ++layer) {
      for (std::size_t w = 0; w < WEIGHT_COUNT; ++w)
        weights_[layer][w] = new_tensor(all_tiles_, Sharding::Columns);
    }
  }

  // Phase 0 scales the host input into the first layer's activations, which
  // live in bank 1 like the output of an odd layer.
  void prologue() {
    input_ = new_tensor(all_tiles_, Sharding::Rows);
    positions_ = new_tensor(all_tiles_, Sharding::Rows);
    mask_ = new_tensor(all_tiles_, Sharding::Replicated);
    gelu_table_ = new_tensor(all_tiles_, Sharding::Replicated);
    norm_weight_ = new_tensor(all_tiles_, Sharding::Replicated);
    output_ = new_tensor(all_tiles_, Sharding::Rows);
    const std::uint64_t last = last_phase();
    for (std::uint32_t t = 0; t < tiles_; ++t) {
      // The input and the positions are read by the embedding alone, so their allocations end with
      // phase 0.
      allocate(input_, t, layout_.input, 0, 0);
      allocate(positions_, t, layout_.positions, 0, 0);
      // From here on the allocations last to the end of the graph, since either every layer or the
      // final norm reads them.
      allocate(mask_, t, layout_.mask, 0, last);
      allocate(gelu_table_, t, layout_.gelu_table, 0, last);
      allocate(norm_weight_, t, layout_.norm_weight, 0, last);
      for (std::uint32_t layer = 0; layer < options_.layers; ++layer) {
        for (std::size_t w = 0; w < WEIGHT_COUNT; ++w)
          allocate(weights_[layer][w], t, layout_.weights[layer][w], 0, last);
      }
    }
    activations_ = new_tensor(all_tiles_, Sharding::Rows);
    const Slot slot = layout_.banks[1].output;
    const auto key = kernel("scale_f16", {options_.block_rows, options_.block_columns}, "elementwise", 8);
    const std::map<std::string, std::string> metadata{{"label", "embedding"}};
    const std::uint64_t phase = begin_compute();
    for (std::uint32_t t = 0; t < tiles_; ++t) {
      command(t, {activations_, slot.address}, {input_, layout_.input.address},
              {positions_, layout_.positions.address}, {}, key, metadata);
      // Layer 0 reads these activations in its gather and for the last time in its attention
      // residual, which is phase 1 + 9 = 10.
      allocate(activations_, t, slot, phase, layer_start(0) + ATTENTION_RESIDUAL);
    }
  }

  // ---- the phases of a layer, one function per kind ----

  // What every phase of a layer reads: its bank, its input, the tiles that
  // attend.
  struct LayerContext {
    // Made once at the start of a layer and constant from then on. It keeps the tensor number of
    // the layer's input, because `activations_` is replaced before the layer's last command is
    // built.
    std::uint32_t layer = 0;
    std::uint64_t base = 0;  // the layer's first phase
    const Bank* bank = nullptr;
    Slot x_slot;
    TensorId x;
    std::string prefix;  // of its labels
    std::vector<bool> attending;
    // The same set as `attending`, as the tile list that the layouts of the attention tensors
    // need. It can be empty in a very small graph, for instance one tile in a layer where column 0
    // rests; the attention phases then hold only idle steps.
    std::vector<std::uint16_t> attending_tiles;
  };

  // Attention runs on three quarters of the tiles, by grid column, rotating
  // from layer to layer.
  LayerContext layer_context(std::uint32_t layer) const {
    LayerContext context;
    context.layer = layer;
    context.base = layer_start(layer);
    context.bank = &layout_.banks[layer % 2u];
    // The input is the output slot of the other bank, written by the previous layer or, for layer
    // 0, by `prologue`.
    context.x_slot = layout_.banks[(layer + 1u) % 2u].output;
    context.x = activations_;
    context.prefix = "layer " + std::to_string(layer) + " ";
    context.attending.resize(tiles_);
    for (std::uint32_t t = 0; t < tiles_; ++t) {
      // With rotation 1, layer 2 rests columns 1, 5, 9 and so on, and layer 3 rests columns 0, 4,
      // 8 and so on.
      context.attending[t] = (grid_column(t) + rotation_ + layer) % 4u != 0;
      if (context.attending[t]) context.attending_tiles.push_back(static_cast<std::uint16_t>(t));
    }
    return context;
  }

  // Gather: row-mates' activation blocks, the extra ones in a second epoch.
  // Returns the number of blocks each tile receives.
  std::vector<std::uint32_t> gather_phase(const LayerContext& context) {
    std::vector<std::uint32_t> received(tiles_, 0);
    std::vector<std::vector<Transfer>> epochs(2);
    // One shift for the whole layer: tiles in the same row use the same offsets, so in the first
    // epoch every tile sends as many blocks as it receives. That keeps rows within the plan bound.
    const std::uint32_t shift = random_.below(GRID_COLUMNS);
    for (std::uint32_t t = 0; t < tiles_; ++t) {
      const std::uint32_t width = row_width(t);
      // Drawn before the width test and even when there are no extra blocks, so the number of
      // draws does not depend on the grid or on `gather_sources`.
      const bool extra = random_.coin();
      stage(context.x, t, context.bank->gather, context.base + GATHER);
      if (width < 2) continue;
      const std::uint32_t row_base = grid_row(t) * columns_;
      for (std::uint32_t j = 0; j < options_.gather_sources; ++j) {
        if (j >= 2 && !extra) break;
        // The offset lies in 1 .. width - 1, so a tile never picks itself. With width 32 and shift
        // 30, the sources j = 0, 1, 2 are 31, 1 and 2 columns further on. In a narrow row offsets
        // repeat, and a block that comes twice also counts twice in `received`.
        const std::uint32_t offset = 1u + (j + shift) % (width - 1u);
        const std::uint32_t source = row_base + (grid_column(t) + offset) % width;
        transfer(epochs[j < 2 ? 0 : 1], source, t, context.x, block_bytes_);
        ++received[t];
      }
    }
    exchange_phase(epochs);
    return received;
  }

  // q, k and v projections: three gemm commands per tile over the gathered
  // blocks.
  std::array<TensorId, 3> projection_phase(const LayerContext& context,
                                           const std::vector<std::uint32_t>& received) {
    const std::array<TensorId, 3> qkv = {new_tensor(all_tiles_, Sharding::Columns),
                                         new_tensor(all_tiles_, Sharding::Columns),
                                         new_tensor(all_tiles_, Sharding::Columns)};
    const Bank& bank = *context.bank;
    const auto& weight = weights_[context.layer];
    const auto& weight_slot = layout_.weights[context.layer];
    const std::array<Slot, 3> slots = {bank.q, bank.k, bank.v};
    const std::array<std::string, 3> labels = {
        context.prefix + "q projection", context.prefix + "k projection", context.prefix + "v projection"};
    const std::uint64_t phase = begin_layer_compute(context, QKV);
    for (std::uint32_t t = 0; t < tiles_; ++t) {
      // The inner dimension follows the blocks that arrived: 3 blocks of 32 columns give 96. Tiles
      // with and without the extra blocks therefore have different keys. A tile alone in its row
      // received nothing and is given the shape of one block.
      const auto key =
          kernel("gemm_f16_accumulate",
                 {options_.block_rows, std::max<std::uint32_t>(received[t], 1u) * options_.block_columns,
                  options_.block_columns},
                 "inner-block", 32);
      for (std::size_t m = 0; m < 3; ++m) {
        command(t, {qkv[m], slots[m].address}, {context.x, bank.gather.address},
                {weight[m], weight_slot[m].address}, {}, key, gemm_metadata(labels[m], context.layer, t));
        // Held past the projections because partners fetch k and v from these slots later, v only
        // after the softmax.
        allocate(qkv[m], t, slots[m], phase, context.base + VALUES);
      }
    }
    return qkv;
  }

  // Each attending tile takes a block of `tensor` from its partner in the next
  // grid row, staged in `staging`.
  void partner_exchange_phase(const LayerContext& context, TensorId tensor, Slot staging,
                              std::uint64_t relative_phase) {
    // The partner need not attend itself: k and v exist on every tile, so a resting tile can still
    // be a sender. Only the receivers need a staging slot.
    std::vector<std::vector<Transfer>> epochs(1);
    for (std::uint32_t t = 0; t < tiles_; ++t) {
      if (!context.attending[t]) continue;
      transfer(epochs[0], neighbour(t, column_stride_), t, tensor, block_bytes_);
      stage(tensor, t, staging, context.base + relative_phase);
    }
    exchange_phase(epochs);
  }

  // Attention output: each attending tile sends its block to the next tile in
  // epoch 0 and to the one after in epoch 1; every tile stages it.
  void attention_output_phase(const LayerContext& context, TensorId attention) {
    std::vector<std::vector<Transfer>> epochs(2);
    for (std::uint32_t t = 0; t < tiles_; ++t) {
      // Done before the attending test, because the output projection runs on all tiles and reads
      // this slot. A tile is sent up to two blocks, from the tiles one and two before it.
      stage(attention, t, context.bank->attention_staging, context.base + ATTENTION_OUTPUT);
      if (!context.attending[t]) continue;
      transfer(epochs[0], t, neighbour(t, 1), attention, block_bytes_);
      transfer(epochs[1], t, neighbour(t, 2), attention, block_bytes_);
    }
    exchange_phase(epochs);
  }

  // The mlp's operands: the residual blocks of the tiles above and below.
  void mlp_operand_phase(const LayerContext& context, TensorId residual) {
    std::vector<std::vector<Transfer>> epochs(1);
    for (std::uint32_t t = 0; t < tiles_; ++t) {
      // With 64 tiles the two neighbours are the same tile, 32 ahead and 32 behind, and its block
      // is then listed twice. The staging slot has room for two blocks in either case.
      transfer(epochs[0], neighbour(t, column_stride_), t, residual, block_bytes_);
      transfer(epochs[0], neighbour(t, tiles_ - column_stride_), t, residual, block_bytes_);
      stage(residual, t, context.bank->mlp_staging, context.base + MLP_OPERANDS);
    }
    exchange_phase(epochs);
  }

  // One compute phase of one command per tile: `output` = `left` op `right`,
  // allocated in `output_slot` until phase `until`. With `attending_only`,
  // the tiles that do not attend are idle.
  struct BlockCommand {
    // The callers fill this with designated initialisers, which must follow the order of
    // declaration, so a new field belongs where they can still name it in order.
    TensorId output{};
    Slot output_slot{};
    Operand left{};
    Operand right{};
    std::vector<std::uint32_t> arguments{};
    SpecializationKey key{};
    std::string label{};
    bool gemm = false;  // gemm metadata (with the tile's output block), else elementwise
    // An absolute phase number, whereas `block_compute_phase` takes its own phase relative to the
    // layer.
    std::uint64_t until = 0;
    bool attending_only = false;
  };

  // Begins the layer's compute phase at `relative`; a layer's phases are made
  // in their order, which this checks.
  std::uint64_t begin_layer_compute(const LayerContext& context, std::uint64_t relative) {
    const std::uint64_t phase = begin_compute();
    // Exchange phases are not checked themselves, but one too many or too few shifts the numbering
    // and makes the next compute phase throw here. Without this the staging ranges, computed from
    // the constants, would name the wrong phases.
    if (phase != context.base + relative) throw std::logic_error("sample layer phases made out of order");
    return phase;
  }

  void block_compute_phase(const LayerContext& context, std::uint64_t relative, const BlockCommand& block) {
    // Does not depend on the tile, so it is built once outside the loop; gemm metadata holds the
    // tile's grid position and is built for each command.
    const auto elementwise = elementwise_metadata(block.label, context.layer);
    const std::uint64_t phase = begin_layer_compute(context, relative);
    for (std::uint32_t t = 0; t < tiles_; ++t) {
      if (block.attending_only && !context.attending[t]) {
        idle(t);
        continue;
      }
      command(t, {block.output, block.output_slot.address}, block.left, block.right, block.arguments,
              block.key, block.gemm ? gemm_metadata(block.label, context.layer, t) : elementwise);
      // Only tiles that run the command get an allocation for its output.
      allocate(block.output, t, block.output_slot, phase, block.until);
    }
  }

  // Ring reduction: every exchange passes a partial sum to the next tile and
  // is followed by the same add on every tile.
  void reduction_phases(const LayerContext& context, TensorId down) {
    const Bank& bank = *context.bank;
    const TensorId partial = new_tensor(all_tiles_, Sharding::Rows);
    const auto key = kernel("add_f16", {options_.block_rows, options_.block_columns}, "reduce", 8);
    const auto metadata = elementwise_metadata(context.prefix + "mlp partial sum", context.layer);
    // With 4 steps the exchanges are at offsets 14, 16, 18 and 20 and the adds at 15, 17, 19 and
    // 21, which leaves 22 for the mlp residual.
    for (std::uint32_t step = 0; step < options_.reduction_steps; ++step) {
      std::vector<std::vector<Transfer>> epochs(1);
      const std::uint64_t exchange = context.base + REDUCTION + 2u * step;
      for (std::uint32_t t = 0; t < tiles_; ++t) {
        transfer(epochs[0], t, neighbour(t, 1), partial, block_bytes_);
        stage(partial, t, bank.partial_staging, exchange);
      }
      exchange_phase(epochs);
      // Takes the unchecked form; a slip in the numbering here shows up when the mlp residual
      // begins.
      begin_compute();
      for (std::uint32_t t = 0; t < tiles_; ++t) {
        // Adds into `down` in place, so operands and addresses are the same in every step. No
        // allocation is made for `down`: the one from the mlp down phase already lasts until the
        // mlp residual.
        command(t, {down, bank.down.address}, {down, bank.down.address},
                {partial, bank.partial_staging.address}, {}, key, metadata);
      }
    }
  }

  // Attention on the attending tiles, with k and v from their partners:
  // scores, softmax, values. Returns the attention blocks.
  TensorId attention_phases(const LayerContext& context, const std::array<TensorId, 3>& qkv) {
    const Bank& bank = *context.bank;
    const std::uint64_t rows = options_.block_rows;
    const std::uint64_t columns = options_.block_columns;
    const std::uint64_t sequence = options_.sequence_block;
    // Must directly precede the scores, because the staged k blocks are held only through the next
    // phase. The values exchange below has the same tie to the values phase.
    partner_exchange_phase(context, qkv[1], bank.k_staging, ATTENTION_OPERANDS);
    const TensorId scores = new_tensor(context.attending_tiles, Sharding::Heads);
    // q is read from the tile's own slot but k from staging, where the partner's block arrived.
    // The scores are kept just until the softmax has read them.
    block_compute_phase(context, SCORES,
                        {.output = scores,
                         .output_slot = bank.scores,
                         .left = {qkv[0], bank.q.address},
                         .right = {qkv[1], bank.k_staging.address},
                         .key = kernel("gemm_f16_transposed", {rows, columns, sequence}, "inner-block", 32),
                         .label = context.prefix + "attention scores",
                         .gemm = true,
                         .until = context.base + SOFTMAX,
                         .attending_only = true});
    const TensorId probabilities = new_tensor(context.attending_tiles, Sharding::Heads);
    // The command's one argument repeats the row length, `sequence_block`, which is also the
    // second dimension of the key.
    block_compute_phase(context, SOFTMAX,
                        {.output = probabilities,
                         .output_slot = bank.probabilities,
                         .left = {scores, bank.scores.address},
                         .right = {mask_, layout_.mask.address},
                         .arguments = {options_.sequence_block},
                         .key = kernel("softmax_f16", {rows, sequence}, "rowwise", 8),
                         .label = context.prefix + "softmax",
                         .until = context.base + VALUES,
                         .attending_only = true});
    partner_exchange_phase(context, qkv[2], bank.v_staging, VALUES_EXCHANGE);
    const TensorId attention = new_tensor(context.attending_tiles, Sharding::Heads);
    // Weights the partner's v block with this tile's probabilities, which are dropped afterwards.
    // The result stays until it has been sent on in the next phase.
    block_compute_phase(context, VALUES,
                        {.output = attention,
                         .output_slot = bank.attention,
                         .left = {probabilities, bank.probabilities.address},
                         .right = {qkv[2], bank.v_staging.address},
                         .key = kernel("gemm_f16_accumulate", {rows, sequence, columns}, "inner-block", 32),
                         .label = context.prefix + "attention values",
                         .gemm = true,
                         .until = context.base + ATTENTION_OUTPUT,
                         .attending_only = true});
    return attention;
  }

  // The attention output passed on, its projection and the residual with the
  // layer's input. Returns the residual.
  TensorId attention_residual_phases(const LayerContext& context, TensorId attention) {
    const Bank& bank = *context.bank;
    const std::uint64_t rows = options_.block_rows;
    const std::uint64_t columns = options_.block_columns;
    attention_output_phase(context, attention);
    const TensorId projection = new_tensor(all_tiles_, Sharding::Columns);
    // Reads the staged blocks and not the tile's own attention block, which resting tiles do not
    // have. The inner dimension is two blocks' columns, matching the two places in the staging
    // slot.
    block_compute_phase(
        context, PROJECTION,
        {.output = projection,
         .output_slot = bank.projection,
         .left = {attention, bank.attention_staging.address},
         .right = {weights_[context.layer][WO], layout_.weights[context.layer][WO].address},
         .key = kernel("gemm_f16_accumulate", {rows, 2u * columns, columns}, "inner-block", 32),
         .label = context.prefix + "output projection",
         .gemm = true,
         .until = context.base + ATTENTION_RESIDUAL});
    const TensorId residual = new_tensor(all_tiles_, Sharding::Rows);
    // The last use of the layer's input, which is why each activation tensor is allocated up to
    // this phase of the layer that reads it. The residual itself lasts to the end of the layer, as
    // the mlp residual adds it again.
    block_compute_phase(context, ATTENTION_RESIDUAL,
                        {.output = residual,
                         .output_slot = bank.residual,
                         .left = {context.x, context.x_slot.address},
                         .right = {projection, bank.projection.address},
                         .key = kernel("add_f16", {rows, columns}, "elementwise", 8),
                         .label = context.prefix + "attention residual",
                         .until = mlp_residual_phase(context)});
    return residual;
  }

  // The mlp: operands from the tiles above and below, up, GeLU, down, then
  // the ring reduction of the down projection. Returns the reduced blocks.
  TensorId mlp_phases(const LayerContext& context, TensorId residual) {
    const Bank& bank = *context.bank;
    const auto& weight = weights_[context.layer];
    const auto& weight_slot = layout_.weights[context.layer];
    const std::uint64_t rows = options_.block_rows;
    const std::uint64_t columns = options_.block_columns;
    mlp_operand_phase(context, residual);
    const TensorId up = new_tensor(all_tiles_, Sharding::Columns);
    // Takes two staged blocks side by side, 2 x 32 = 64 columns, and yields 64 columns again. With
    // 16 rows of f16 that is 2048 bytes, which is why the `up` and `gelu` slots are two blocks
    // large.
    block_compute_phase(
        context, MLP_UP,
        {.output = up,
         .output_slot = bank.up,
         .left = {residual, bank.mlp_staging.address},
         .right = {weight[WUP], weight_slot[WUP].address},
         .key = kernel("gemm_f16_accumulate", {rows, 2u * columns, 2u * columns}, "inner-block", 32),
         .label = context.prefix + "mlp up",
         .gemm = true,
         .until = context.base + GELU});
    const TensorId gelu = new_tensor(all_tiles_, Sharding::Columns);
    block_compute_phase(context, GELU,
                        {.output = gelu,
                         .output_slot = bank.gelu,
                         .left = {up, bank.up.address},
                         .right = {gelu_table_, layout_.gelu_table.address},
                         .key = kernel("gelu_f16", {rows, 2u * columns}, "elementwise", 8),
                         .label = context.prefix + "GeLU",
                         .until = context.base + MLP_DOWN});
    const TensorId down = new_tensor(all_tiles_, Sharding::Rows);
    // Brings the width back to one block. The result has to last through the whole ring reduction,
    // which keeps adding to it, and into the mlp residual.
    block_compute_phase(
        context, MLP_DOWN,
        {.output = down,
         .output_slot = bank.down,
         .left = {gelu, bank.gelu.address},
         .right = {weight[WDOWN], weight_slot[WDOWN].address},
         .key = kernel("gemm_f16_accumulate", {rows, 2u * columns, columns}, "inner-block", 32),
         .label = context.prefix + "mlp down",
         .gemm = true,
         .until = mlp_residual_phase(context)});
    reduction_phases(context, down);
    return down;
  }

  // The layer's last phase, the mlp residual, after the ring reduction.
  std::uint64_t mlp_residual_phase(const LayerContext& context) const {
    // Equals the layer's start plus its length minus one: with 4 reduction steps, offset 14 + 8 =
    // 22 of 23 phases.
    return context.base + REDUCTION + 2u * options_.reduction_steps;
  }

  void transformer_layer(std::uint32_t layer) {
    // Must come first, while `activations_` still names the previous layer's output.
    const LayerContext context = layer_context(layer);
    const std::vector<std::uint32_t> received = gather_phase(context);
    const std::array<TensorId, 3> qkv = projection_phase(context, received);
    const TensorId attention = attention_phases(context, qkv);
    const TensorId residual = attention_residual_phases(context, attention);
    const TensorId down = mlp_phases(context, residual);
    // The mlp residual is the next layer's input.
    activations_ = new_tensor(all_tiles_, Sharding::Rows);
    // The phase is turned back into an offset because `block_compute_phase` adds the base itself.
    // The output lives until the next layer's attention residual or, after the last layer, until
    // the final norm.
    block_compute_phase(
        context, mlp_residual_phase(context) - context.base,
        {.output = activations_,
         .output_slot = context.bank->output,
         .left = {residual, context.bank->residual.address},
         .right = {down, context.bank->down.address},
         .key = kernel("add_f16", {options_.block_rows, options_.block_columns}, "elementwise", 8),
         .label = context.prefix + "mlp residual",
         .until =
             layer + 1u < options_.layers ? layer_start(layer + 1u) + ATTENTION_RESIDUAL : last_phase()});
  }

  // Statistics from the neighbour on every fourth tile (staged but read by no
  // command), then the final norm into the host output.
  void epilogue() {
    // This is the bank that the next layer would use, so its gather slot is free. The last layer's
    // output lies in the other bank: after 8 layers, layer 7 wrote to bank 1 and the gather slot
    // comes from bank 0.
    const Bank& bank = layout_.banks[options_.layers % 2u];
    const Slot x_slot = layout_.banks[(options_.layers + 1u) % 2u].output;
    {
      std::vector<std::vector<Transfer>> epochs(1);
      // Read before the phase is appended, so it is the number that the exchange is about to get.
      const std::uint64_t phase = result_.graph.schedule.phases.size();
      // Receivers are tiles 0, 4, 8 and so on, as long as a next tile exists. With a single tile
      // there is no transfer, but the phase and its idle step are still made, as `phase_count`
      // expects.
      for (std::uint32_t t = 0; t + 1u < tiles_; t += 4u) {
        transfer(epochs[0], t + 1u, t, activations_, block_bytes_);
        stage(activations_, t, bank.gather, phase);
      }
      exchange_phase(epochs);
    }
    const auto key = kernel("layernorm_f16", {options_.block_rows, options_.block_columns}, "rowwise", 8);
    const std::map<std::string, std::string> metadata{{"label", "final norm"}};
    const std::uint64_t phase = begin_compute();
    for (std::uint32_t t = 0; t < tiles_; ++t) {
      // The argument is the width of a whole grid row, 32 x 32 = 1024 columns by default, while
      // the key describes only the tile's own block.
      command(t, {output_, layout_.output.address}, {activations_, x_slot.address},
              {norm_weight_, layout_.norm_weight.address}, {options_.block_columns * columns_}, key,
              metadata);
      allocate(output_, t, layout_.output, phase, phase);
    }
  }

  void finish() {
    auto& graph = result_.graph;
    auto& schedule = graph.schedule;
    // Host buffers and weights are bound; the GeLU table is preloaded.
    graph.host_inputs.push_back(binding("input", layout_.input));
    graph.host_inputs.push_back(binding("positions", layout_.positions));
    graph.host_inputs.push_back(binding("attention mask", layout_.mask));
    graph.host_inputs.push_back(binding("final norm weight", layout_.norm_weight));
    for (std::uint32_t layer = 0; layer < options_.layers; ++layer) {
      for (std::size_t w = 0; w < WEIGHT_COUNT; ++w) {
        graph.host_inputs.push_back(
            binding("layer " + std::to_string(layer) + " " + WEIGHT_NAMES[w], layout_.weights[layer][w]));
      }
    }
    graph.host_outputs.push_back(binding("output", layout_.output));
    // The same binding as the host output, listed a second time as an output of the graph.
    graph.outputs.push_back(binding("output", layout_.output));
    std::vector<std::uint32_t> table(GELU_TABLE_WORDS);
    for (std::uint32_t i = 0; i < GELU_TABLE_WORDS; ++i)
      table[i] = static_cast<std::uint32_t>(random_.next());
    for (std::uint32_t t = 0; t < tiles_; ++t) {
      // Each tile gets the same table, at the address that the GeLU commands read. The tile number
      // here is the logical one, unlike in the bindings.
      graph.initial_buffers.push_back(
          quarn_runtime::InitialBuffer{static_cast<std::uint16_t>(t), layout_.gelu_table.address, table});
    }
    // Peak memory: the end of the highest allocation.
    std::vector<std::uint32_t> peak(tiles_, 0);
    // The plans need no separate count: they lie below every slot, so the end of the highest
    // allocation covers them too.
    for (const Allocation& allocation : schedule.allocations) {
      peak[allocation.tile] = std::max(peak[allocation.tile], allocation.address + allocation.size);
    }
    for (std::uint32_t t = 0; t < tiles_; ++t) {
      // Tiles come in ascending order, so the end is always the right hint for the insertion. The
      // base is subtracted to turn an address into a number of bytes.
      schedule.peak_sram.emplace_hint(schedule.peak_sram.end(), static_cast<std::uint16_t>(t),
                                      peak[t] - quarn_runtime::TILE_MEMORY_BASE);
    }
    // One template region whose instances are the layers.
    if (options_.layers >= 2) {
      quarn_runtime::StaticTemplateRegion region{"transformer_layer", {}};
      for (std::uint64_t layer = 0; layer < options_.layers; ++layer) {
        // The range is half open: with 23 phases per layer the first instance is 1 .. 24 and the
        // eighth 162 .. 185, where 185 is already the statistics phase.
        region.phase_instances.push_back({layer_start(layer), layer_start(layer + 1u)});
      }
      for (auto& tile : result_.tiles) tile.template_regions.push_back(region);
    }
  }

  const SampleOptions& options_;
  // Shared by everything random in the graph, so an added or moved draw changes all later ones for
  // the same seed.
  Random random_;
  quarn_exchange::Topology topology_;
  std::uint32_t tiles_;
  std::uint32_t columns_;
  // The distance to the tile one grid row on; stays 1 when the grid has a single row.
  std::uint32_t column_stride_ = 1;
  std::uint32_t block_bytes_;
  std::uint32_t score_bytes_;
  std::uint64_t phases_per_layer_;
  std::uint32_t rotation_ = 0;
  ExchangeRow idle_row_;
  MemoryLayout layout_;
  SampleGraph result_;
  std::vector<std::uint16_t> all_tiles_;
  // Per tile, the address of its next exchange plan.
  std::vector<std::uint32_t> plan_cursor_;
  // Scratch space of `exchange_phase`, one word list per tile; nothing in it outlasts an epoch.
  std::vector<std::vector<std::uint32_t>> row_words_;
  std::uint64_t next_tensor_ = 0;
  std::uint64_t next_op_ = 0;
  std::uint64_t compute_phase_ = 0;
  OpId compute_op_{};
  std::vector<KernelCommand>* commands_ = nullptr;
  std::vector<std::array<TensorId, WEIGHT_COUNT>> weights_;
  // `activations_` names the current layer input and is replaced once per layer; the others are
  // set once in `prologue`.
  TensorId input_, positions_, mask_, gelu_table_, norm_weight_, output_, activations_;
};

}  // namespace

SampleGraph make_sample_graph(const SampleOptions& options) {
  validate(options);
  // The temporary builder refers to `options` only during this statement, so the caller's object
  // need not live on after the call.
  return Builder(options).build();
}

}  // namespace quarn_sample

#include "ops/assembly/pattern.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <optional>
#include <string_view>

#include "containers/matrix/dof_index.hpp"
#include "core/digest.hpp"
#include "core/format.hpp"
#include "models/kernel/block_pattern.hpp"
#include "core/parallel.hpp"

namespace ror {

void BlockSlots::each_entry(std::size_t cell, std::span<const double> values, std::span<double> out,
                            double factor) const {
  switch (form) {
    case Form::Literal: return;
    case Form::PerEntry: {
      const std::uint32_t* s = cells.data() + cell * stride;
      for (std::size_t j = 0; j < values.size(); ++j) {
        const double v = values[j] * factor;
        out[s[j]] = v + out[s[j]];
      }
      return;
    }
    case Form::Grouped: {
      const std::uint32_t* s = cells.data() + cell * stride;
      std::size_t j = 0;
      for (std::size_t k = 0; k < stride; ++k) {
        double* dst = out.data() + s[k];
        for (std::size_t w = 0; w < group; ++w, ++j) {
          const double v = values[j] * factor;
          dst[w] = v + dst[w];
        }
      }
      return;
    }
  }
}

namespace {

// The distinct columns met around one node: an open-addressing set that
// drops repeats as they come, so only distinct columns are sorted (a
// node's cells name each neighbour several times over), and that then
// gives each column its rank among them. Reused from node to node.
class ColumnSet {
 public:
  // Empties the set for at most `entries` insertions. The table only
  // grows, and only the places taken since the last reset are cleared: a
  // node's few distinct columns, not the whole table.
  void reset(std::size_t entries) {
    const std::size_t cap = std::bit_ceil(std::max<std::size_t>(16, 2 * entries));
    if (cap > keys_.size()) {
      shift_ = 64 - std::countr_zero(cap);
      mask_ = cap - 1;
      keys_.assign(cap, 0);
      ranks_.resize(cap);
    } else {
      for (std::size_t h : taken_) keys_[h] = 0;
    }
    taken_.clear();
    met_.clear();
  }
  // Adds col; true when it was not there yet. Every call is remembered in
  // order, so a walk in the same order finds the ranks without hashing.
  bool insert(std::uint32_t col) {
    std::size_t h = find(col);
    met_.push_back(static_cast<std::uint32_t>(h));
    if (keys_[h] != 0) return false;
    keys_[h] = key(col);
    taken_.push_back(h);
    return true;
  }
  // Numbers the columns by their place in `sorted` (every column of the
  // set, ascending).
  void rank(std::span<const std::uint32_t> sorted) {
    for (std::size_t i = 0; i < sorted.size(); ++i) ranks_[find(sorted[i])] = static_cast<std::uint32_t>(i);
  }
  // The rank of the column of the i-th insert since the last reset.
  std::uint32_t rank_of_met(std::size_t i) const { return ranks_[met_[i]]; }

 private:
  // A column c is stored as c + 1, so 0 marks a free place.
  static std::uint64_t key(std::uint32_t col) { return std::uint64_t{col} + 1; }
  // The place of col, or the free place where it would go.
  std::size_t find(std::uint32_t col) const {
    const std::uint64_t k = key(col);
    std::size_t h = static_cast<std::size_t>((k * 0x9e3779b97f4a7c15ull) >> shift_);
    while (keys_[h] != 0 && keys_[h] != k) h = (h + 1) & mask_;
    return h;
  }
  std::vector<std::uint64_t> keys_;
  std::vector<std::uint32_t> ranks_;
  std::vector<std::size_t> taken_;
  std::vector<std::uint32_t> met_;
  int shift_ = 64;
  std::size_t mask_ = 0;
};

// What a block contributes to the structure while the pattern is built.
struct Shape {
  bool computed = false;
  // Literal: the (global row, global column) of each entry.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs;
  // Computed: the cells' support positions and the global position of
  // every local row and column.
  BlockPattern cells;
  std::vector<std::uint32_t> grow, gcol;

  std::size_t row_local(std::size_t pos, std::size_t v) const {
    return cells.ordering == DofOrdering::NodesThenVars ? pos * cells.n_dual + v : pos + v * cells.n_row_nodes;
  }
  std::size_t col_local(std::size_t pos, std::size_t w) const {
    return cells.ordering == DofOrdering::NodesThenVars ? pos * cells.n_primal + w : pos + w * cells.n_col_nodes;
  }
  // Computed: the row side's incidence, for every row support position p
  // the connectivity entries e = c × row_nodes_per_cell + a with
  // row_pos[e] = p, ascending (inc[inc_off[p]] … inc[inc_off[p + 1] − 1]).
  std::vector<std::size_t> inc_off;
  std::vector<std::uint32_t, NoInitAllocator<std::uint32_t>> inc;

  // Computed, NodesThenVars with several primal variables whose global
  // columns follow one another node by node: a node's columns are then
  // its first one and the next n_primal − 1.
  bool grouped = false;

  void find_grouped() {
    const BlockPattern& p = cells;
    grouped = p.ordering == DofOrdering::NodesThenVars && p.n_primal >= 2;
    for (std::size_t q = 0; grouped && q < p.n_col_nodes; ++q)
      for (std::size_t w = 1; w < p.n_primal && grouped; ++w) grouped = gcol[q * p.n_primal + w] == gcol[q * p.n_primal] + w;
  }
  std::size_t degree(std::size_t p) const { return inc_off[p + 1] - inc_off[p]; }
  // The distinct global columns of the cells around row position q,
  // ascending, into out (cleared first); `seen` is left holding them (the
  // first column of each node where grouped), ranked.
  void node_cols(std::size_t q, std::vector<std::uint32_t>& out, ColumnSet& seen) const {
    const std::size_t rn = cells.row_nodes_per_cell, cn = cells.col_nodes_per_cell;
    out.clear();
    seen.reset(degree(q) * cn * (grouped ? 1 : cells.n_primal));
    for (std::size_t k = inc_off[q]; k < inc_off[q + 1]; ++k) {
      const std::size_t c = inc[k] / rn;
      for (std::size_t bn = 0; bn < cn; ++bn) {
        const std::size_t pos = cells.col_pos[c * cn + bn];
        if (grouped) {
          if (const std::uint32_t col = gcol[col_local(pos, 0)]; seen.insert(col)) out.push_back(col);
        } else {
          for (std::size_t w = 0; w < cells.n_primal; ++w)
            if (const std::uint32_t col = gcol[col_local(pos, w)]; seen.insert(col)) out.push_back(col);
        }
      }
    }
    std::sort(out.begin(), out.end());
    seen.rank(out);
    if (!grouped) return;
    // Each node's first column, then its further ones: still ascending, as
    // the nodes' runs of columns do not overlap.
    const std::size_t m = out.size(), g = cells.n_primal;
    out.resize(m * g);
    for (std::size_t i = m; i-- > 0;)
      for (std::size_t w = g; w-- > 0;) out[i * g + w] = out[i] + static_cast<std::uint32_t>(w);
  }
  // For every cell entry at row position q, the place of each of the
  // cell's columns within the node's row, written where the cell's slots
  // go; the rows of the node's other variables get the same places.
  // `seen` is as node_cols(q) left it: its inserts were the cells'
  // columns in this very order.
  void rank_slots(std::size_t q, const ColumnSet& seen, BlockSlots& slots) const {
    const std::size_t rn = cells.row_nodes_per_cell, nd = cells.n_dual;
    const std::size_t per_row = slots.stride / (rn * nd);
    const auto scale = static_cast<std::uint32_t>(grouped ? cells.n_primal : 1);
    std::size_t i = 0;
    for (std::size_t k = inc_off[q]; k < inc_off[q + 1]; ++k) {
      const std::size_t c = inc[k] / rn, a = inc[k] % rn;
      std::uint32_t* dst = slots.cells.data() + c * slots.stride + a * nd * per_row;
      for (std::size_t t = 0; t < per_row; ++t) dst[t] = seen.rank_of_met(i++) * scale;
      for (std::size_t v = 1; v < nd; ++v) std::copy(dst, dst + per_row, dst + v * per_row);
    }
  }
  // The global columns of cell c, column node by column node, each node's
  // primal variables in order.
  void cell_cols(std::size_t c, std::vector<std::uint32_t>& out) const {
    const std::size_t cn = cells.col_nodes_per_cell;
    for (std::size_t bn = 0; bn < cn; ++bn)
      for (std::size_t w = 0; w < cells.n_primal; ++w) out.push_back(gcol[col_local(cells.col_pos[c * cn + bn], w)]);
  }
  // Counting sort of the row positions into the incidence. A row position
  // past the support (never made by the block patterns) is left out. The
  // entries are cut into a fixed number of chunks, counted and placed in
  // parallel, each node's entries of one chunk after those of the chunks
  // before it: the same lists whatever the number of threads.
  void build_incidence() {
    const std::size_t np = cells.n_row_nodes, ne = cells.row_pos.size();
    const std::size_t chunks = std::clamp<std::size_t>(ne >> 16, 1, 16), per = (ne + chunks - 1) / chunks;
    // count[k · np + p]: the entries of chunk k at position p; then where
    // chunk k's first entry at p goes.
    std::vector<std::size_t> count(chunks * np, 0);
    par::for_each_piece(chunks, 1, [&](std::size_t b, std::size_t e) {
      for (std::size_t k = b; k < e; ++k)
        for (std::size_t i = k * per; i < std::min(ne, (k + 1) * per); ++i)
          if (cells.row_pos[i] < np) ++count[k * np + cells.row_pos[i]];
    });
    inc_off.assign(np + 1, 0);
    std::size_t at = 0;
    for (std::size_t p = 0; p < np; ++p) {
      inc_off[p] = at;
      for (std::size_t k = 0; k < chunks; ++k) {
        const std::size_t c = count[k * np + p];
        count[k * np + p] = at;
        at += c;
      }
    }
    inc_off[np] = at;
    inc.resize(at);
    par::for_each_piece(chunks, 1, [&](std::size_t b, std::size_t e) {
      for (std::size_t k = b; k < e; ++k)
        for (std::size_t i = k * per; i < std::min(ne, (k + 1) * per); ++i)
          if (cells.row_pos[i] < np) inc[count[k * np + cells.row_pos[i]]++] = static_cast<std::uint32_t>(i);
    });
  }
};

std::vector<std::uint32_t> to_global(const std::vector<DofKey>& keys, const dof::Index& index) {
  std::vector<std::uint32_t> out(keys.size());
  for (std::size_t i = 0; i < keys.size(); ++i) out[i] = index.find(keys[i]);
  return out;
}

// The position of column `col` in row r (present by construction, so the
// row is not empty): a binary search whose steps are selects, not
// branches, since the rows are short and the columns unpredictable.
inline std::size_t slot_of(const std::vector<std::size_t>& off, const std::vector<std::size_t>& cols, std::size_t r,
                           std::size_t col) {
  const std::size_t* base = cols.data() + off[r];
  std::size_t n = off[r + 1] - off[r];
  if (n == 0) return off[r];
  while (n > 1) {
    const std::size_t half = n / 2;
    base = base[half] < col ? base + half : base;
    n -= half;
  }
  return static_cast<std::size_t>(base - cols.data()) + (*base < col ? 1 : 0);
}

BlockSlots literal_slots(const Shape& s, const std::vector<std::size_t>& off, const std::vector<std::size_t>& cols) {
  BlockSlots out;
  out.form = BlockSlots::Form::Literal;
  out.literal.resize(s.pairs.size());
  par::for_each_piece(s.pairs.size(), par::kMinItems, [&](std::size_t b, std::size_t e) {
    for (std::size_t k = b; k < e; ++k) out.literal[k] = slot_of(off, cols, s.pairs[k].first, s.pairs[k].second);
  });
  return out;
}

// The layout of a computed block's slots, every slot still to be written.
BlockSlots empty_slots(const Shape& s) {
  const BlockPattern& p = s.cells;
  BlockSlots out;
  out.form = s.grouped ? BlockSlots::Form::Grouped : BlockSlots::Form::PerEntry;
  out.group = s.grouped ? p.n_primal : 1;
  const std::size_t per_row = s.grouped ? p.col_nodes_per_cell : p.col_nodes_per_cell * p.n_primal;
  out.stride = p.row_nodes_per_cell * p.n_dual * per_row;
  out.cells.resize(p.n_cells * out.stride);
  return out;
}

// Completes the slots of a computed block (`slots`, laid out by
// empty_slots). Where `ranked[q]`, the slots of row position q hold the
// places within the node's rows (rank_slots) and only the rows' offsets
// are added; the others are searched. `pure[r]`: row r holds the columns
// of one computed block's node alone, so the rows of that node's
// variables hold the same columns.
BlockSlots computed_slots(const Shape& s, BlockSlots out, const std::vector<std::uint8_t>& ranked,
                          const std::vector<std::size_t>& off, const std::vector<std::size_t>& cols,
                          const std::vector<std::uint8_t>& pure) {
  const BlockPattern& p = s.cells;
  const std::size_t per_row = out.stride / (p.row_nodes_per_cell * p.n_dual);
  // Cell by cell: each cell's slots are written in one run. Where the
  // rows of a node's variables hold the same columns, a column is
  // searched in the first and found at the same place in the others.
  const std::size_t rn = p.row_nodes_per_cell, nd = p.n_dual;
  par::for_each_piece(p.n_cells, par::row_grain(out.stride), [&](std::size_t b, std::size_t e) {
    std::vector<std::uint32_t> cc;
    std::array<std::size_t, 64> rows;
    for (std::size_t c = b; c < e; ++c) {
      bool listed = false;
      std::uint32_t* cell_dst = out.cells.data() + c * out.stride;
      for (std::size_t a = 0; a < rn; ++a) {
        const std::size_t q = p.row_pos[c * rn + a];
        if (q < ranked.size() && ranked[q]) {
          for (std::size_t v = 0; v < nd; ++v) {
            const auto base = static_cast<std::uint32_t>(off[s.grow[s.row_local(q, v)]]);
            std::uint32_t* dst = cell_dst + (a * nd + v) * per_row;
            for (std::size_t t = 0; t < per_row; ++t) dst[t] += base;
          }
          continue;
        }
        if (!listed) {
          cc.clear();
          s.cell_cols(c, cc);
          listed = true;
        }
        bool same = nd > 1 && nd <= rows.size();
        for (std::size_t v = 0; v < nd && same; ++v) {
          rows[v] = s.grow[s.row_local(q, v)];
          same = pure[rows[v]] != 0;
        }
        if (same) {
          std::uint32_t* d0 = cell_dst + a * nd * per_row;
          for (std::size_t j = 0, t = 0; j < cc.size(); j += out.group, ++t) {
            const std::size_t rel = slot_of(off, cols, rows[0], cc[j]) - off[rows[0]];
            for (std::size_t v = 0; v < nd; ++v) d0[v * per_row + t] = static_cast<std::uint32_t>(off[rows[v]] + rel);
          }
          continue;
        }
        for (std::size_t v = 0; v < nd; ++v) {
          const std::size_t r = s.grow[s.row_local(q, v)];
          std::uint32_t* dst = cell_dst + (a * nd + v) * per_row;
          for (std::size_t j = 0; j < cc.size(); j += out.group) *dst++ = static_cast<std::uint32_t>(slot_of(off, cols, r, cc[j]));
        }
      }
    }
  });
  return out;
}

}  // namespace

Result<AssemblyPattern> build_pattern(const Matrix& matrix) {
  AssemblyPattern pat;
  pat.vars = matrix.dof_vars();
  auto orders = ROR_TRY(matrix.dof_key_orders());
  pat.row_keys = orders.first;
  pat.col_keys = orders.second;
  const std::vector<std::string>& table = *pat.vars;
  const dof::Index rows(*pat.row_keys, table.size());
  const dof::Index cols(*pat.col_keys, table.size());
  const std::size_t n = pat.row_keys->size();

  std::vector<Shape> shapes;
  shapes.reserve(matrix.subs.size());
  for (const SubMatrixHandle& h : matrix.subs) {
    auto g = h.read();
    Shape s;
    const std::vector<std::uint32_t> grow = to_global(g->row_dof_keys(table), rows);
    const std::vector<std::uint32_t> gcol = to_global(g->col_dof_keys(table), cols);
    if (const auto& recipe = g->recipe()) {
      s.computed = true;
      if (recipe->fespaces.empty()) return fail("build_pattern: a computed block names no FE subspace");
      if (!recipe->col_fespaces.empty())
        s.cells = ROR_TRY(coupling_block_pattern(recipe->fespaces[0], recipe->col_fespaces[0], g->row_support(),
                                                 g->col_support(), g->dual_vars().size(), g->primal_vars().size(),
                                                 g->ordering()));
      else
        s.cells = ROR_TRY(element_block_pattern(recipe->fespaces[0], g->row_support(), g->col_support(),
                                                g->dual_vars().size(), g->primal_vars().size(), g->ordering()));
      s.grow = grow;
      s.gcol = gcol;
    } else {
      const Coo& coo = g->coo();
      s.pairs.resize(coo.size());
      for (std::size_t k = 0; k < coo.size(); ++k) s.pairs[k] = {grow[coo.row_indices[k]], gcol[coo.col_indices[k]]};
    }
    shapes.push_back(std::move(s));
  }

  // Every column of every row, repeats included, gathered by row. A
  // computed block is walked row node by row node through its incidence:
  // each of its rows is one node's and variable's, and no two of its row
  // nodes share a global row (the positions are the first occurrences in
  // the support), so the pieces write disjoint rows without atomics; the
  // blocks follow one another.
  for (Shape& s : shapes) {
    if (!s.computed) continue;
    if (s.cells.row_pos.size() > 0xFFFFFFFFull)
      return fail("build_pattern: {} cell nodes in one block exceed the {} a 32-bit index can name — this problem is "
                  "past what an assembled matrix holds",
                  s.cells.row_pos.size(), 0xFFFFFFFFull);
    s.build_incidence();
    s.find_grouped();
  }
  const std::size_t node_grain = par::kMinItems / 16;
  std::vector<std::size_t> start(n + 1, 0);
  // How many blocks give columns to each row, counted up to 2: a row that
  // one computed block fills alone is written sorted and distinct.
  std::vector<std::uint8_t> sources(n, 0);
  for (const Shape& s : shapes) {
    if (!s.computed) {
      for (const auto& [r, c] : s.pairs) {
        ++start[r + 1];
        sources[r] = 2;
      }
      continue;
    }
    const std::size_t per_cell = s.cells.col_nodes_per_cell * s.cells.n_primal;
    par::for_each_piece(s.cells.n_row_nodes, node_grain, [&](std::size_t b, std::size_t e) {
      for (std::size_t q = b; q < e; ++q) {
        if (s.degree(q) == 0) continue;
        for (std::size_t v = 0; v < s.cells.n_dual; ++v) {
          const std::size_t r = s.grow[s.row_local(q, v)];
          start[r + 1] += s.degree(q) * per_cell;
          sources[r] = static_cast<std::uint8_t>(std::min(2, sources[r] + 1));
        }
      }
    });
  }
  for (std::size_t i = 0; i < n; ++i) start[i + 1] += start[i];
  // Every place of every row is written below: not zero-filled first.
  std::vector<std::uint32_t, NoInitAllocator<std::uint32_t>> all(start[n]);
  // The computed blocks' slots, and per block which row positions the
  // gathering below already placed.
  std::vector<BlockSlots> slots_of(shapes.size());
  std::vector<std::vector<std::uint8_t>> ranked(shapes.size());
  for (std::size_t k = 0; k < shapes.size(); ++k)
    if (shapes[k].computed) slots_of[k] = empty_slots(shapes[k]);
  // Where each row's gathered columns end (at most its start[r + 1]).
  std::vector<std::size_t> cursor(start.begin(), start.end() - 1);
  {
    for (std::size_t k = 0; k < shapes.size(); ++k) {
      const Shape& s = shapes[k];
      if (!s.computed) {
        for (const auto& [r, c] : s.pairs) all[cursor[r]++] = c;
        continue;
      }
      // A node's distinct columns, once for all its variables' rows. Where
      // the block alone fills those rows, they end as these columns, so
      // the cells' places in them are known here without a search.
      BlockSlots& slots = slots_of[k];
      std::vector<std::uint8_t>& done = ranked[k];
      done.assign(s.cells.n_row_nodes, 0);
      par::for_each_piece(s.cells.n_row_nodes, node_grain, [&](std::size_t b, std::size_t e) {
        std::vector<std::uint32_t> cc;
        ColumnSet seen;
        for (std::size_t q = b; q < e; ++q) {
          if (s.degree(q) == 0) continue;
          s.node_cols(q, cc, seen);
          bool alone = true;
          for (std::size_t v = 0; v < s.cells.n_dual; ++v) {
            const std::size_t r = s.grow[s.row_local(q, v)];
            alone = alone && sources[r] == 1;
            std::size_t& at = cursor[r];
            std::copy(cc.begin(), cc.end(), all.begin() + static_cast<std::ptrdiff_t>(at));
            at += cc.size();
          }
          if (!alone) continue;
          s.rank_slots(q, seen, slots);
          done[q] = 1;
        }
      });
    }
  }

  // Sort each row filled by several blocks and keep its distinct columns
  // at its front; a row of one computed block is already so.
  std::vector<std::size_t> distinct(n, 0);
  par::for_each_piece(n, par::kMinItems, [&](std::size_t b, std::size_t e) {
    for (std::size_t r = b; r < e; ++r) {
      auto first = all.begin() + static_cast<std::ptrdiff_t>(start[r]);
      auto last = all.begin() + static_cast<std::ptrdiff_t>(cursor[r]);
      if (sources[r] >= 2) {
        std::sort(first, last);
        last = std::unique(first, last);
      }
      distinct[r] = static_cast<std::size_t>(last - first);
    }
  });
  std::vector<std::uint8_t> pure(n);
  for (std::size_t r = 0; r < n; ++r) pure[r] = sources[r] == 1 ? 1 : 0;
  auto off = std::make_shared<std::vector<std::size_t>>(n + 1, 0);
  for (std::size_t r = 0; r < n; ++r) (*off)[r + 1] = (*off)[r] + distinct[r];
  const std::size_t total = (*off)[n];
  if (total > kMaxPatternEntries)
    return fail(
        "build_pattern: {} stored entries exceed the {} a 32-bit slot index can name — this problem is past what an "
        "assembled matrix holds",
        total, kMaxPatternEntries);
  auto ci = std::make_shared<std::vector<std::size_t>>(total);
  par::for_each_piece(n, par::kMinItems, [&](std::size_t b, std::size_t e) {
    for (std::size_t r = b; r < e; ++r)
      std::copy(all.begin() + static_cast<std::ptrdiff_t>(start[r]),
                all.begin() + static_cast<std::ptrdiff_t>(start[r] + distinct[r]),
                ci->begin() + static_cast<std::ptrdiff_t>((*off)[r]));
  });
  // Released (`= {}` would only empty it) before the slots are made.
  all = decltype(all)();

  pat.block_slots.resize(shapes.size());
  par::for_each_piece(shapes.size(), 1, [&](std::size_t b, std::size_t e) {
    for (std::size_t k = b; k < e; ++k)
      pat.block_slots[k] = shapes[k].computed
                               ? computed_slots(shapes[k], std::move(slots_of[k]), ranked[k], *off, *ci, pure)
                               : literal_slots(shapes[k], *off, *ci);
  });
  pat.row_offsets = std::move(off);
  pat.col_indices = std::move(ci);
  return pat;
}

namespace {

using digest::mix;

std::uint64_t mix_text(std::uint64_t h, std::string_view s) {
  h = mix(h, s.size());
  for (unsigned char c : s) h = mix(h, c);
  return h;
}

// A sub-mesh's connectivity enters as its digest, which the sub-mesh
// keeps: a new model on the same mesh does not read every id again.
std::uint64_t mix_nodes(std::uint64_t h, const SubMesh& mesh) { return mix(h, mesh.connectivity_digest()); }

std::uint64_t mix_space(std::uint64_t h, const SubFiniteElementSpaceHandle& s) {
  auto sg = s.read();
  auto mg = sg->submesh().read();
  return mix_nodes(h, *mg);
}

}  // namespace

std::uint64_t structure_fingerprint(const Matrix& matrix) {
  std::uint64_t h = mix(0, matrix.subs.size());
  for (const SubMatrixHandle& b : matrix.subs) {
    auto g = b.read();
    h = mix(h, g->is_computed() ? 1 : 2);
    h = mix(h, static_cast<std::uint64_t>(g->ordering()));
    h = mix(h, g->n_rows());
    h = mix(h, g->n_cols());
    for (const auto& v : g->dual_vars()) h = mix_text(h, v);
    h = mix(h, 0xd0a1);
    for (const auto& v : g->primal_vars()) h = mix_text(h, v);
    {
      auto rg = g->row_support().read();
      h = mix_nodes(h, *rg);
    }
    if (!same(g->row_support(), g->col_support())) {
      auto cg = g->col_support().read();
      h = mix_nodes(h, *cg);
    }
    if (const auto& recipe = g->recipe()) {
      for (const auto& s : recipe->fespaces) h = mix_space(h, s);
      h = mix(h, 0xc01);
      for (const auto& s : recipe->col_fespaces) h = mix_space(h, s);
    } else {
      const Coo& coo = g->coo();
      h = mix(h, coo.size());
      for (std::size_t k = 0; k < coo.size(); ++k) h = mix(mix(h, coo.row_indices[k]), coo.col_indices[k]);
    }
  }
  return h;
}

}  // namespace ror

/*
 * Stores mesh nodes as numbered slots in parallel tables (positions per configuration, liveness
 * bytes, use counts, optional permutation) and hands out counted references to them. Additions and
 * position writes run their checks before the change becomes permanent, so a refused call leaves
 * the tables as they were. Slots are appended and never removed: dropping a count to 0 only makes
 * a slot collectable, and a separate collection pass marks it dead. The reference class goes
 * through the registry handle's read or write access for each operation, and its copy, move and
 * destruction keep one count per owner.
 */
#include "containers/coords.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "core/debug.hpp"
#include "core/format.hpp"
#include "core/num.hpp"
#include "core/parallel.hpp"

namespace ror {

std::string node_debug(NodeId n) { return fmt::format("NodeId({})", n); }

const char* frame_display(CoordinateFrame f) {
  return f == CoordinateFrame::Axisymmetric ? "axisymmetric" : "cartesian";
}

const char* frame_debug(CoordinateFrame f) { return f == CoordinateFrame::Axisymmetric ? "Axisymmetric" : "Cartesian"; }

Error node_not_found(NodeId id) { return fail("node {} not found or collected", id); }

namespace {

// Checks a candidate permutation of 0 .. capacity-1 entry by entry, in list
// order, and reports the first entry that fails.
Status check_permutation(std::span<const std::uint32_t> perm, std::size_t capacity) {
  // The right length, values in range and no repeats together prove that every number 0 ..
  // capacity-1 occurs exactly once, so no search for missing values is needed.
  if (perm.size() != capacity) return fail("set_permutation: length {} ≠ capacity {}", perm.size(), capacity);
  std::vector<std::uint8_t> seen(capacity, 0);
  for (std::uint32_t v : perm) {
    // This test must come before seen[v] is read, or a large value would index past the table.
    // With capacity 3, the list {2, 0, 2} passes two entries and fails on the third as a
    // duplicate.
    if (v >= capacity) return fail("set_permutation: value {} ≥ capacity {}", v, capacity);
    if (seen[v]) return fail("set_permutation: duplicate value {}", v);
    seen[v] = 1;
  }
  return ok();
}

// Axis names of the dump header; coordinates beyond the frame's list are "?".
const char* axis_name(CoordinateFrame f, std::size_t k) {
  static const char* const kCartesian[] = {"x", "y", "z"};
  static const char* const kAxisymmetric[] = {"r", "z"};
  // The axisymmetric list has two names, so the bound is 2 here and 3 below; an index beyond it
  // yields "?" instead of reading past the array.
  if (f == CoordinateFrame::Axisymmetric) return k < 2 ? kAxisymmetric[k] : "?";
  return k < 3 ? kCartesian[k] : "?";
}

// The name of coordinate k in messages: the frame's axis letter, or
// "axis k" beyond them.
std::string axis_label(CoordinateFrame f, std::size_t k) {
  const char* a = axis_name(f, k);
  // Testing the first character is enough because no real axis name starts with "?". In a
  // Cartesian registry k = 1 gives "y" and k = 3 gives "axis 3".
  return a[0] == '?' ? fmt::format("axis {}", k) : std::string(a);
}

// Ids are checked in runs of this many between looks at the stop flag, so
// a piece stops soon after another piece found a bad id.
constexpr std::size_t kStopCheckEvery = 64;

}  // namespace

// ---- construction ----------------------------------------------------------

Result<Coords> Coords::create(std::size_t dim) {
  if (dim == 0) return fail("dim must be ≥ 1");
  // The dimension is kept in one byte, so a larger value would be cut by the cast below: 256 would
  // become 0.
  if (dim > 255) return fail("dim must be ≤ 255, got {}", dim);
  Coords c;
  c.dim_ = static_cast<std::uint8_t>(dim);
  // One configuration always exists from here on, which lets other methods index configs_[active_]
  // without a test. Its name goes in at the same time, since the two lists share their indices.
  c.configs_.emplace_back();
  c.config_names_.emplace_back("default");
  return c;
}

Coords Coords::axisymmetric() {
  // Dimension 2 passes both checks in create, so taking the value without testing for an error is
  // sound.
  Coords c = std::move(create(2)).value();
  c.frame_ = CoordinateFrame::Axisymmetric;
  return c;
}

// The size checks come first because the later loops and the finished registry index by them.
// Fields are moved in only after all checks pass, and failures are returned as serialization
// errors.
Result<Coords> Coords::restore(std::uint8_t dim, CoordinateFrame frame, std::vector<std::vector<double>> configs,
                               std::vector<std::string> config_names, std::size_t active, std::vector<bool> alive,
                               std::optional<std::vector<std::uint32_t>> permutation) {
  const std::size_t capacity = alive.size();
  if (dim == 0) return Error::serialization("Coords: dim must be ≥ 1");
  if (capacity > kMaxCapacity)
    return Error::serialization(fmt::format("Coords: {} slots exceed the limit of {}", capacity, kMaxCapacity));
  if (configs.empty()) return Error::serialization("Coords: no configuration");
  if (config_names.size() != configs.size())
    return Error::serialization(
        fmt::format("Coords: {} configuration name(s) for {} configuration(s)", config_names.size(), configs.size()));
  // Since the list is known to be non-empty, this leaves active in 0 .. size-1.
  if (active >= configs.size())
    return Error::serialization(
        fmt::format("Coords: active configuration {} ≥ configuration count ({})", active, configs.size()));
  // Each configuration needs dim values for every slot, dead ones included, because a slot's
  // offset is its id times dim. With 4 slots and dim 3, each must hold 12 values.
  for (std::size_t i = 0; i < configs.size(); ++i)
    if (configs[i].size() != capacity * dim)
      return Error::serialization(fmt::format("Coords: configuration {} holds {} values, expected {} ({} × {})", i,
                                              configs[i].size(), capacity * dim, capacity, dim));
  if (permutation) {
    Status s = check_permutation(*permutation, capacity);
    if (!s.ok()) return Error::serialization("Coords: " + s.error().payload());
  }
  // Every way in refuses a non-finite coordinate, so a live node holding
  // one can only come from a damaged record.
  for (std::size_t i = 0; i < configs.size(); ++i)
    for (std::size_t n = 0; n < capacity; ++n) {
      // Dead slots are skipped, so a non-finite value left in one does not reject the record.
      if (!alive[n]) continue;
      for (std::size_t k = 0; k < dim; ++k) {
        const double x = configs[i][n * dim + k];
        if (!std::isfinite(x))
          return Error::serialization(fmt::format("Coords: node {} holds the non-finite coordinate {} = {} in "
                                                  "configuration \"{}\"",
                                                  n, axis_label(frame, k), num(x), config_names[i]));
      }
    }
  Coords c;
  c.dim_ = dim;
  c.frame_ = frame;
  c.configs_ = std::move(configs);
  c.config_names_ = std::move(config_names);
  c.active_ = active;
  // Copying from vector<bool> turns each flag into a byte of 0 or 1, the two values live_count
  // relies on.
  c.alive_.assign(alive.begin(), alive.end());
  c.permutation_ = std::move(permutation);
  // With all counts at 0, gc would collect every live slot, so the users of the nodes must be
  // counted before it runs.
  c.refcounts_.assign(capacity, 0);
  return c;
}

// ---- queries ---------------------------------------------------------------

std::size_t Coords::live_count() const {
  // Counting bytes equal to 1 matches is_live, which tests for non-zero, only while alive_ holds
  // nothing but 0 and 1.
  return static_cast<std::size_t>(std::count(alive_.begin(), alive_.end(), std::uint8_t{1}));
}

Result<std::span<const double>> Coords::position(NodeId id) const {
  if (!is_live(id)) return node_not_found(id);
  // The id is widened to size_t before the product, so the offset is not computed in 32 bits. For
  // dim 3, id 5 gives the values at 15, 16 and 17.
  return std::span<const double>(configs_[active_]).subspan(std::size_t{id} * dim_, dim_);
}

std::vector<NodeId> Coords::iter_live() const {
  std::vector<NodeId> out;
  // Scanning slots in index order yields ascending ids without a sort.
  for (std::size_t i = 0; i < alive_.size(); ++i)
    if (alive_[i]) out.push_back(static_cast<NodeId>(i));
  return out;
}

// ---- nodes and positions ---------------------------------------------------

Status Coords::check_radius(std::string_view op, double x) const {
  // NaN and -0.0 pass here (check_position refuses NaN first): only a
  // radius that compares below 0 is refused.
  if (frame_ == CoordinateFrame::Axisymmetric && x < 0.0)
    return fail("{}: negative radius x = {} in an axisymmetric Coords (x = r ≥ 0, y = z along the axis of revolution)",
                op, num(x));
  return ok();
}

// Every position written into the registry passes here, whichever door it
// comes through (one node, a batch, an import, a move): a NaN or infinite
// coordinate would turn every later result on the mesh into NaN.
Status Coords::check_position(std::string_view op, NodeId id, std::span<const double> p) const {
  for (std::size_t k = 0; k < p.size(); ++k)
    if (!std::isfinite(p[k]))
      return fail("{}: node {} would get the non-finite coordinate {} = {} (coordinates must be finite numbers)", op, id,
                  axis_label(frame_, k), num(p[k]));
  // Only coordinate 0 is a radius; the axial coordinate may be negative. The empty case is skipped
  // because p[0] would not exist.
  if (!p.empty()) ROR_TRY(check_radius(op, p[0]));
  return ok();
}

Status Coords::check_batch(std::string_view op, NodeId first, std::span<const double> values) const {
  // One plain pass first (a batch of new nodes is almost always sound), then
  // node by node only to name the offender.
  bool finite = true;
  // The result is accumulated without an early exit, so the pass has no branch per value.
  for (double x : values) finite &= std::isfinite(x);
  // An axisymmetric batch goes on even when all values are finite, because its radii are tested
  // only in the loop below.
  if (finite && frame_ == CoordinateFrame::Cartesian) return ok();
  const std::size_t n = values.size() / dim_;
  // The reported id is the one the node would get. With dim 3, first 10 and a NaN at value 4, i =
  // 1 fails and the message names node 11, axis "y".
  for (std::size_t i = 0; i < n; ++i)
    ROR_TRY(check_position(op, static_cast<NodeId>(first + i), values.subspan(i * dim_, dim_)));
  return ok();
}

// Expects values already checked and exactly n * dim_ long. All per-slot tables grow here
// together, which keeps one id valid as an index into each of them.
void Coords::append_slots(std::span<const double> values, std::size_t n) {
  // Read before alive_ grows, since its old size is the first new id.
  const auto first = static_cast<NodeId>(alive_.size());
  for (auto& config : configs_) config.insert(config.end(), values.begin(), values.end());
  alive_.insert(alive_.end(), n, 1);
  refcounts_.insert(refcounts_.end(), n, 1);
  // Each new slot maps to its own number, which keeps the list a valid permutation of the larger
  // range: {1, 0} plus two nodes becomes {1, 0, 2, 3}.
  if (permutation_)
    for (std::size_t k = 0; k < n; ++k) permutation_->push_back(first + static_cast<NodeId>(k));
}

Result<NodeId> Coords::add_node(std::span<const double> position) {
  if (position.size() != dim_) return fail("add_node: expected {} coordinates, got {}", dim_, position.size());
  // Checked before the cast below, so the new id always fits in 32 bits.
  if (capacity() >= kMaxCapacity) return fail("add_node: the registry is full ({} nodes)", kMaxCapacity);
  const auto id = static_cast<NodeId>(capacity());
  ROR_TRY(check_position("add_node", id, position));
  append_slots(position, 1);
  return id;
}

Result<std::pair<NodeId, NodeId>> Coords::add_nodes(std::span<const double> values, std::string_view op) {
  if (values.size() % dim_ != 0)
    return fail("{}: buffer of {} values is not a multiple of dim = {}", op, values.size(), dim_);
  const std::size_t n = values.size() / dim_;
  // Comparing with the remaining room avoids the sum capacity() + n. The subtraction cannot wrap,
  // because the paths that grow or restore the registry keep capacity within the limit.
  if (n > kMaxCapacity - capacity())
    return fail("{}: {} new nodes would exceed the registry's limit of {} nodes ({} present)", op, n, kMaxCapacity,
                capacity());
  const auto first = static_cast<NodeId>(capacity());
  ROR_TRY(check_batch(op, first, values));
  // An empty buffer is accepted and returns the empty range [first, first).
  if (n > 0) append_slots(values, n);
  // The limit check keeps first + n at or below 2^32 - 1, so the end of the range survives the
  // cast.
  return std::pair<NodeId, NodeId>(first, static_cast<NodeId>(first + n));
}

// Differs from add_nodes in that the caller's counts replace the initial 1, and positions are
// written straight into the registry's storage instead of a separate buffer. A count of 0 leaves a
// live node that the next gc collects.
Result<NodeId> Coords::add_counted_nodes(std::span<const std::uint32_t> counts,
                                         FunctionRef<void(std::span<double>)> fill) {
  const std::size_t n = counts.size();
  if (n > kMaxCapacity - capacity())
    return fail("add_nodes: {} new nodes would exceed the registry's limit of {} nodes ({} present)", n, kMaxCapacity,
                capacity());
  const auto first = static_cast<NodeId>(capacity());
  // With nothing to add, fill is not called.
  if (n == 0) return first;
  std::vector<double>& head = configs_.front();
  const std::size_t old = head.size();
  head.resize(old + n * dim_, 0.0);
  // The view is taken after the resize, which may have moved the storage. During fill only this
  // vector has grown, so capacity() still reports the old slot count.
  std::span<double> fresh(head.data() + old, n * dim_);
  fill(fresh);
  if (Status s = check_batch("add_nodes", first, fresh); !s.ok()) {
    // Cutting the first configuration back undoes the whole call, since no other table has been
    // touched yet.
    head.resize(old);
    return std::move(s).error();
  }
  // Starts at 1 because configuration 0 already holds the values. Only the tail from old onward is
  // copied, leaving earlier positions, which may differ between configurations, alone.
  for (std::size_t c = 1; c < configs_.size(); ++c)
    configs_[c].insert(configs_[c].end(), head.begin() + static_cast<std::ptrdiff_t>(old), head.end());
  alive_.insert(alive_.end(), n, 1);
  refcounts_.insert(refcounts_.end(), counts.begin(), counts.end());
  if (permutation_)
    for (std::size_t k = 0; k < n; ++k) permutation_->push_back(first + static_cast<NodeId>(k));
  return first;
}

Status Coords::set_position(NodeId id, std::span<const double> values) {
  if (!is_live(id)) return node_not_found(id);
  if (values.size() != dim_) return fail("set_position: expected {} coordinates, got {}", dim_, values.size());
  // All coordinates are checked before the copy, so a bad last value cannot leave a half-written
  // position.
  ROR_TRY(check_position("set_position", id, values));
  std::copy(values.begin(), values.end(), configs_[active_].begin() + static_cast<std::ptrdiff_t>(std::size_t{id} * dim_));
  return ok();
}

// ---- configurations and permutation ----------------------------------------

std::size_t Coords::add_config(std::string name) {
  // Copy first: push_back may move the active configuration's storage.
  std::vector<double> copy = configs_[active_];
  configs_.push_back(std::move(copy));
  // Names are not compared, so duplicates are accepted; the returned index is what identifies a
  // configuration. The active one does not change.
  config_names_.push_back(std::move(name));
  return configs_.size() - 1;
}

Status Coords::select_config(std::size_t index) {
  if (index >= configs_.size()) return fail("select: index {} ≥ configuration count ({})", index, configs_.size());
  active_ = index;
  return ok();
}

Status Coords::set_permutation(std::vector<std::uint32_t> perm) {
  // A refused list returns here and the permutation in force stays.
  ROR_TRY(check_permutation(perm, capacity()));
  permutation_ = std::move(perm);
  return ok();
}

// ---- counts ----------------------------------------------------------------

Status Coords::ensure_alive(std::span<const NodeId> ids) const {
  // Read-only search on the worker pool while the caller holds the lock;
  // the first piece to meet a bad id raises the flag and the others stop.
  std::atomic<bool> found{false};
  // The slots are only read, so pieces can share them without further locking. When several ids
  // are bad, the one reported may depend on which piece gets there first.
  return par::try_for_each_piece(ids.size(), par::kMinItems, [&](std::size_t b, std::size_t e) -> Status {
    for (std::size_t i = b; i < e;) {
      // Returning ok here does not hide the failure: the piece that raised the flag returns the
      // error itself. Relaxed order is enough because the flag only says to stop and carries no
      // other data.
      if (found.load(std::memory_order_relaxed)) return ok();
      // The inner loop advances i, so the outer one has no step of its own. A piece covering 0 ..
      // 150 reads the flag before ids 0, 64 and 128.
      const std::size_t stop = std::min(e, i + kStopCheckEvery);
      for (; i < stop; ++i) {
        if (!is_live(ids[i])) {
          found.store(true, std::memory_order_relaxed);
          return node_not_found(ids[i]);
        }
      }
    }
    return ok();
  });
}

Status Coords::incref_all(std::span<const NodeId> ids) {
  // All ids are checked before the first count changes, so a dead id late in the list leaves
  // nothing to undo. A repeated id is counted once per occurrence.
  ROR_TRY(ensure_alive(ids));
  for (NodeId id : ids)
    if (refcounts_[id] != kMaxCount) ++refcounts_[id];
  return ok();
}

Status Coords::decref_all(std::span<const NodeId> ids) {
  ROR_TRY(ensure_alive(ids));
  for (std::size_t i = 0; i < ids.size(); ++i) {
    // Tested at each step because repeated ids can use up a count midway. With ids {5, 5} and a
    // count of 1, the first entry takes it to 0, the second fails, and the undo restores 1.
    if (refcounts_[ids[i]] == 0) {
      // Give back every decrement of this call, newest first, so the
      // registry is as it was before the call.
      for (std::size_t k = i; k-- > 0;) ++refcounts_[ids[k]];
      return fail("decref_all: refcount already zero for node {}", ids[i]);
    }
    // Reaching 0 does not kill the slot; it stays live until gc runs, so the liveness check above
    // holds for the whole loop.
    --refcounts_[ids[i]];
  }
  return ok();
}

bool Coords::try_incref(NodeId id) {
  if (!is_live(id)) return false;
  // A saturated count stays put, yet the call still reports true, since the result tells whether
  // the slot is live.
  if (refcounts_[id] != kMaxCount) ++refcounts_[id];
  return true;
}

void Coords::release(NodeId id) {
  // The test for a count above 0 prevents an unsigned wrap from 0 to 2^32 - 1, which would keep
  // the node from being collected.
  if (is_live(id) && refcounts_[id] > 0) --refcounts_[id];
}

void Coords::release_all(std::span<const NodeId> ids) {
  for (NodeId id : ids) release(id);
}

std::size_t Coords::gc() {
  std::size_t collected = 0;
  for (std::size_t i = 0; i < alive_.size(); ++i) {
    // The liveness test keeps slots that died earlier out of the result. A node from add_node
    // starts at count 1, so it survives until that count is given back.
    if (alive_[i] && refcounts_[i] == 0) {
      alive_[i] = 0;
      ++collected;
    }
  }
  return collected;
}

// ---- display ---------------------------------------------------------------

std::string Coords::display() const {
  const std::size_t live = live_count();
  // Every slot is either live or collected, so the collected number is the capacity minus the live
  // ones.
  return fmt::format("Coords: dim={}{}, configs={} (active=\"{}\"), nodes={} ({} collected), permutation: {}", dim_,
                     frame_ == CoordinateFrame::Axisymmetric ? fmt::format(" ({})", frame_display(frame_)) : "",
                     configs_.size(), config_names_[active_], live, capacity() - live,
                     permutation_ ? "custom" : "identity");
}

std::string Coords::debug(bool pretty) const {
  dbg::List names(pretty);
  for (const auto& n : config_names_) names.item(dbg::quoted(n));
  return dbg::Struct("Coords", pretty)
      .field("dim", std::to_string(dim_))
      .field("frame", frame_debug(frame_))
      .field("configs", names.finish())
      .field("active", std::to_string(active_))
      .field("node_count", std::to_string(live_count()))
      .field("capacity", std::to_string(capacity()))
      .field("permutation", dbg::boolean(permutation_.has_value()))
      .finish();
}

std::string Coords::dump(const DumpOptions& o) const {
  std::vector<std::string> headers;
  headers.reserve(std::size_t{dim_} + 2);
  headers.emplace_back("node");
  for (std::size_t k = 0; k < dim_; ++k) headers.emplace_back(axis_name(frame_, k));
  headers.emplace_back("refs");

  // Only the rows the table can show are formatted; the others stay empty
  // (the table pads short rows and never reads rows it elides), so a dump
  // of a large registry costs no more than its visible part.
  const std::vector<NodeId> live = iter_live();
  // Limits the formatting work; rows below still gets one entry per live node, so the table knows
  // the full number.
  const std::size_t shown = std::min(o.max_rows, live.size());
  const std::span<const double> pos = active_positions();
  std::vector<std::vector<std::string>> rows(live.size());
  for (std::size_t r = 0; r < shown; ++r) {
    const NodeId id = live[r];
    auto& row = rows[r];
    row.reserve(headers.size());
    row.push_back(std::to_string(id));
    // Positions are looked up by id, not by row number; the two differ once a slot has been
    // collected.
    for (std::size_t k = 0; k < dim_; ++k) row.push_back(dump_number(pos[std::size_t{id} * dim_ + k], o));
    row.push_back(std::to_string(refcounts_[id]));
  }
  return display() + "\n" + table(headers, rows, o);
}

// ---- Node ------------------------------------------------------------------

Result<Node> Node::acquire(const CoordsHandle& coords, NodeId id) {
  {
    // The inner scope ends the write access before the Node is built. The private constructor
    // takes no count itself, so the one added here becomes the Node's.
    auto w = coords.write();
    if (!w->try_incref(id)) return node_not_found(id);
  }
  return Node(coords, id);
}

// Adds no count: the caller gives up the one it holds and must not release it as well. The count
// that add_node leaves with its caller can be passed on this way.
Node Node::adopt(CoordsHandle coords, NodeId id) { return Node(std::move(coords), id); }

Node::Node(const Node& o) : coords_(o.coords_), id_(o.id_) {
  // A copy of a node whose slot is no longer live carries no count; its
  // release then finds the slot dead too (dead slots never revive).
  if (coords_) coords_->write()->try_incref(id_);
}

// A moved-from optional still reports a value, so it is reset explicitly; otherwise the source's
// destructor would release a count it no longer owns.
Node::Node(Node&& o) noexcept : coords_(std::move(o.coords_)), id_(o.id_) { o.coords_.reset(); }

Node& Node::operator=(const Node& o) {
  if (this != &o) {
    // The new count is taken before the old one is released. If both nodes name the same slot with
    // a count of 2, it goes to 3 and back to 2. The temporary ends up empty and releases nothing.
    Node copy(o);
    *this = std::move(copy);
  }
  return *this;
}

Node& Node::operator=(Node&& o) noexcept {
  if (this != &o) {
    // Must come before the members are overwritten, because release needs the old handle and id.
    // The self-assignment test above stops a node from dropping its own count.
    release();
    coords_ = std::move(o.coords_);
    o.coords_.reset();
    id_ = o.id_;
  }
  return *this;
}

Node::~Node() { release(); }

void Node::release() {
  // An empty handle means the count was moved away or already released. Together with the reset
  // below, this makes a second call harmless.
  if (!coords_) return;
  coords_->write()->release(id_);
  coords_.reset();
}

Result<std::vector<double>> Node::position() const {
  auto r = coords_->read();
  auto p = ROR_TRY(r->position(id_));
  // The values are copied out while the read access r is held, since the span points into the
  // registry's storage and may not outlive the lock.
  return std::vector<double>(p.begin(), p.end());
}

// Const because the Node keeps its handle and id; what changes is the registry. As with the other
// accessors, the Node must not have been moved from.
Status Node::set_position(std::span<const double> values) const { return coords_->write()->set_position(id_, values); }

std::string Node::display() const { return fmt::format("<Node #{}>", id_); }

std::string Node::debug(bool pretty) const {
  auto pos = position();
  std::string position_text;
  if (pos.ok()) {
    dbg::List l(pretty);
    for (double v : *pos) l.item(dbg::f64(v));
    position_text = l.finish();
  } else {
    // A dead slot does not make the debug text fail: the lookup error takes the place of the
    // coordinates.
    position_text = "<" + pos.error().display() + ">";
  }
  return dbg::Struct("Node", pretty)
      .field("id", fmt::format("NodeId({})", id_))
      .field("handle", coords_->display())
      .field("position", position_text)
      .finish();
}

std::string Node::dump(const DumpOptions& o) const {
  auto pos = position();
  if (!pos.ok()) return fmt::format("Node #{} <{}>", id_, pos.error().display());
  std::string coords;
  for (std::size_t k = 0; k < pos->size(); ++k) {
    // The separator goes before every coordinate but the first, so none trails at the end.
    if (k) coords += ", ";
    coords += dump_number((*pos)[k], o);
  }
  return fmt::format("Node #{} @ ({})", id_, coords);
}

}  // namespace ror

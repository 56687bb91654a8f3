#include "cellprob/table_evaluator.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

#include "cellprob/rectangle.hpp"
#include "parallel/worker_pool.hpp"
#include "numerics/adaptive_gl.hpp"
#include "numerics/normal.hpp"
#include "numerics/normal_batch.hpp"

namespace cmmn {

namespace {

// How the quadrature variable t maps to the latent variable x.
enum class Axis {
    Direct,     // x = t: a finite interval
    BelowMap,   // x = ln t: a half-line below a bound, t in (0, e^bound)
    AboveMap,   // x = -ln(-t): a half-line above a bound, t in (-e^-bound, 0)
};

struct Node {
    double a, b;
    int child[2];
    bool evaluated;
    std::uint64_t have;  // bit j: Phi at bound j is known at the nine points
    double t[9];
    double x[9];
    double phi[9];
};

}  // namespace

// The subintervals one shared interval has been split into, with the values
// at their nodes. Node 0 is the whole interval, which the quadrature never
// evaluates; every other node is a half of its parent.
struct TableEvaluator::Tree {
    Axis axis = Axis::Direct;
    double rho = 0.0;
    double s = 0.0;  // sqrt(1 - rho^2), as every integrand computes it
    const double* bounds = nullptr;
    int nb = 0;
    std::vector<Node> nodes;
    std::vector<double> Phi;  // nodes.size() * nb * 9 values
    std::size_t max_nodes = 0;
    bool full = false;  // a cell needed more than max_nodes: the rest of the unit goes one cell at a time

    void reset(Axis ax, double vrho, const double* vbounds, int vnb, double a, double b, std::size_t budget_bytes)
    {
        axis = ax;
        rho = vrho;
        s = std::sqrt(1.0 - sqr(vrho));
        bounds = vbounds;
        nb = vnb;
        nodes.clear();
        Phi.clear();
        max_nodes = std::max<std::size_t>(1, budget_bytes / bytes_per_node(vnb));
        full = false;
        add(a, b);
    }

    static std::size_t bytes_per_node(int nb)
    {
        return sizeof(Node) + static_cast<std::size_t>(nb) * 9 * sizeof(double);
    }

    // A tree that grew past what the evaluator keeps between calls gives its
    // memory back.
    void trim(std::size_t keep_bytes)
    {
        if (nodes.capacity() * bytes_per_node(nb) > keep_bytes) {
            std::vector<Node>().swap(nodes);
            std::vector<double>().swap(Phi);
        }
    }

    struct Full {};

    int add(double a, double b)
    {
        if (nodes.size() >= max_nodes) {
            throw Full{};
        }
        // Grow by doubling, but never past the budget: the capacity is the
        // memory held.
        if (nodes.size() == nodes.capacity()) {
            const std::size_t cap = std::min(max_nodes, std::max<std::size_t>(64, nodes.capacity() * 2));
            nodes.reserve(cap);
            Phi.reserve(cap * static_cast<std::size_t>(nb) * 9);
        }
        Node n;
        n.a = a;
        n.b = b;
        n.child[0] = -1;
        n.child[1] = -1;
        n.evaluated = false;
        n.have = 0;
        nodes.push_back(n);
        Phi.resize(nodes.size() * static_cast<std::size_t>(nb) * 9);
        return static_cast<int>(nodes.size()) - 1;
    }

    int child(int node, int side)
    {
        if (nodes[node].child[side] < 0) {
            const double a = nodes[node].a;
            const double b = nodes[node].b;
            const double m = (a + b) * 0.5;
            const int c = side == 0 ? add(a, m) : add(m, b);
            nodes[node].child[side] = c;
        }
        return nodes[node].child[side];
    }

    const Node& evaluated(int node)
    {
        Node& n = nodes[node];
        if (!n.evaluated) {
            const myLib::GL9Interval I(n.a, n.b);
            for (int i = 0; i < 9; ++i) {
                const double t = I.node(i);
                double x = t;
                if (axis == Axis::BelowMap) {
                    x = x_below_map(t);
                } else if (axis == Axis::AboveMap) {
                    x = x_above_map(t);
                }
                n.t[i] = t;
                n.x[i] = x;
                n.phi[i] = phi(x);
            }
            n.evaluated = true;
        }
        return n;
    }

    // Phi((bounds[j] - rho x) / s) at the nine points of an evaluated node.
    const double* Phi_at(int node, int j)
    {
        Node& n = nodes[node];
        double* v = Phi.data() + (static_cast<std::size_t>(node) * nb + j) * 9;
        const std::uint64_t bit = std::uint64_t{1} << j;
        if ((n.have & bit) == 0) {
            const double bound = bounds[j];
            double arg[9];
            for (int i = 0; i < 9; ++i) {
                arg[i] = (bound - rho * n.x[i]) / s;
            }
            Cum_NormalKC_batch(arg, v, 9);
            n.have |= bit;
        }
        return v;
    }
};

namespace {

using Tree = TableEvaluator::Tree;

// The nine integrand values of one cell at a node, exactly as its integrand
// structure computes them.
enum class Kind { nn, np, pn, pp, cn, cc, cp, nc, pc };

struct Cell {
    Kind kind;
    int j1;  // bound of the conditional probability (lower one for cc)
    int j2;  // upper bound for cc
};

void integrand(Tree& tr, int node, const Cell& c, double* g)
{
    const Node& n = tr.evaluated(node);
    const double* P = tr.Phi_at(node, c.j1);
    switch (c.kind) {
    case Kind::nn:
        for (int i = 0; i < 9; ++i) {
            g[i] = below_map_value(below_value(n.phi[i], P[i]), n.t[i]);
        }
        break;
    case Kind::np:
        for (int i = 0; i < 9; ++i) {
            g[i] = below_map_value(above_value(n.phi[i], P[i]), n.t[i]);
        }
        break;
    case Kind::pn:
        for (int i = 0; i < 9; ++i) {
            g[i] = above_map_value(below_value(n.phi[i], P[i]), n.t[i]);
        }
        break;
    case Kind::pp:
        for (int i = 0; i < 9; ++i) {
            g[i] = above_map_value(above_value(n.phi[i], P[i]), n.t[i]);
        }
        break;
    case Kind::cn:
    case Kind::nc:
        for (int i = 0; i < 9; ++i) {
            g[i] = below_value(n.phi[i], P[i]);
        }
        break;
    case Kind::cp:
    case Kind::pc:
        for (int i = 0; i < 9; ++i) {
            g[i] = above_value(n.phi[i], P[i]);
        }
        break;
    case Kind::cc: {
        const double* P2 = tr.Phi_at(node, c.j2);
        for (int i = 0; i < 9; ++i) {
            g[i] = between_value(n.phi[i], P[i], P2[i]);
        }
        break;
    }
    }
}

double gauss_legendre(Tree& tr, int node, const Cell& c)
{
    double g[9];
    integrand(tr, node, c, g);
    const Node& n = tr.nodes[node];
    return myLib::GL9Interval(n.a, n.b).rule([&](int i) { return g[i]; });
}

// The adaptive rule of TAdaptiveGL, walking the tree instead of recomputing.
void calc(Tree& tr, int node, double& s0, int ckdepth, const Cell& c)
{
    const int d = ckdepth + 1;
    const int left = tr.child(node, 0);
    const int right = tr.child(node, 1);
    double s1 = gauss_legendre(tr, left, c);
    double s2 = gauss_legendre(tr, right, c);
    const double a = tr.nodes[node].a;
    const double b = tr.nodes[node].b;
    if (myLib::halves_accepted(s0, s1, s2, d, kRectMaxDepth, kRectAcc, a, b)) {
        s0 = s2 + s1;
        return;
    }
    calc(tr, left, s1, d, c);
    calc(tr, right, s2, d, c);
    s0 = s2 + s1;
}

double cell_integral(Tree& tr, const Cell& c)
{
    double s = 0.0;
    calc(tr, 0, s, 0, c);
    return s;
}

using Unit = TableEvaluator::Unit;

// The units that cover block b: a row unit per interior row, a corner unit
// for each outer row whose corner cells are in b, and a column unit for each
// middle column whose outer-row cells are in b.
void plan(int Kx, int Ky, CellBlock b, std::vector<Unit>& units)
{
    const int lastRow = Kx - 1;
    const int lastCol = Ky - 1;
    units.clear();
    const bool corners = b.h0 == 0 || b.h1 == lastCol;
    for (int k = b.k0; k <= b.k1; ++k) {
        if (k == 0) {
            if (corners) {
                units.push_back({Unit::Type::FirstRowCorners, 0});
            }
        } else if (k == lastRow) {
            if (corners) {
                units.push_back({Unit::Type::LastRowCorners, lastRow});
            }
        } else {
            units.push_back({Unit::Type::Row, k});
        }
    }
    if (b.k0 == 0 || b.k1 == lastRow) {
        for (int h = std::max(b.h0, 1); h <= std::min(b.h1, lastCol - 1); ++h) {
            units.push_back({Unit::Type::MiddleColumn, h});
        }
    }
}

struct Table {
    double rho;
    int Kx, Ky;
    const double* Cx;
    const double* Cy;
};

// Cell (k, h) through its shared tree, or by its rectangle function alone
// (the same bits) where the tree cannot serve: a shared interval with an
// infinite, NaN or far end (see kFarEnd), whose quadrature does not end, or a
// mapped half-line of no width (tiny_map_end), whose value the rectangle
// function defines; or a tree that has reached its node budget. Near a
// half-line bound of 17 the mapped interval is e^17 wide and the quadrature
// visits some 10^8 subintervals (1.3 x 10^8 at 17, 6.7 x 10^7 at 16.5: it
// halves until the pieces are narrower than 1): past the budget they are walked once per
// cell and forgotten instead of kept (gigabytes).
double cell_value(Tree& tr, const Cell& c, const Table& t, int k, int h)
{
    const Node& whole = tr.nodes[0];
    const bool mapped = tr.axis != Axis::Direct;
    if (tr.full || !std::isfinite(whole.a) || !std::isfinite(whole.b) || far_end(whole.a) || far_end(whole.b) ||
        (mapped && tiny_map_end(whole.a) && tiny_map_end(whole.b))) {
        return cell_probability(t.rho, t.Kx, t.Ky, t.Cx, t.Cy, k, h);
    }
    try {
        return cell_integral(tr, c);
    } catch (const Tree::Full&) {
        tr.full = true;
        return cell_probability(t.rho, t.Kx, t.Ky, t.Cx, t.Cy, k, h);
    }
}

// The cells of block b that belong to unit u.
void run(const Unit& unit, Tree& tr, const Table& t, CellBlock b, CellMatrix& out, std::size_t budget_bytes)
{
    const int lastRow = t.Kx - 1;
    const int lastCol = t.Ky - 1;
    switch (unit.type) {
    case Unit::Type::Row: {
        const int k = unit.index;
        tr.reset(Axis::Direct, t.rho, t.Cy, t.Ky - 1, t.Cx[k - 1], t.Cx[k], budget_bytes);
        for (int h = b.h0; h <= b.h1; ++h) {
            Cell c;
            if (h == 0) {
                c = {Kind::cn, 0, 0};
            } else if (h == lastCol) {
                c = {Kind::cp, t.Ky - 2, 0};
            } else {
                c = {Kind::cc, h - 1, h};
            }
            out[k][h] = cell_value(tr, c, t, k, h);
        }
        break;
    }
    case Unit::Type::FirstRowCorners:
        tr.reset(Axis::BelowMap, t.rho, t.Cy, t.Ky - 1, 0.0, below_map_end(t.Cx[0]), budget_bytes);
        if (b.h0 == 0) {
            out[0][0] = cell_value(tr, {Kind::nn, 0, 0}, t, 0, 0);
        }
        if (b.h1 == lastCol) {
            out[0][lastCol] = cell_value(tr, {Kind::np, t.Ky - 2, 0}, t, 0, lastCol);
        }
        break;
    case Unit::Type::LastRowCorners:
        tr.reset(Axis::AboveMap, t.rho, t.Cy, t.Ky - 1, above_map_end(t.Cx[t.Kx - 2]), 0.0, budget_bytes);
        if (b.h0 == 0) {
            out[lastRow][0] = cell_value(tr, {Kind::pn, 0, 0}, t, lastRow, 0);
        }
        if (b.h1 == lastCol) {
            out[lastRow][lastCol] = cell_value(tr, {Kind::pp, t.Ky - 2, 0}, t, lastRow, lastCol);
        }
        break;
    case Unit::Type::MiddleColumn: {
        const int h = unit.index;
        tr.reset(Axis::Direct, t.rho, t.Cx, t.Kx - 1, t.Cy[h - 1], t.Cy[h], budget_bytes);
        if (b.k0 == 0) {
            out[0][h] = cell_value(tr, {Kind::nc, 0, 0}, t, 0, h);
        }
        if (b.k1 == lastRow) {
            out[lastRow][h] = cell_value(tr, {Kind::pc, t.Kx - 2, 0}, t, lastRow, h);
        }
        break;
    }
    }
    tr.trim(budget_bytes / 16);
}

}  // namespace

TableEvaluator::TableEvaluator(std::size_t tree_budget_bytes) : budget_bytes_(tree_budget_bytes) {}
TableEvaluator::~TableEvaluator() = default;

void TableEvaluator::fill(double rho, int Kx, int Ky, const double* Cx, const double* Cy, CellBlock b,
                          CellMatrix& out, polychoric::parallel::WorkerPool* pool)
{
    plan(Kx, Ky, b, units_);
    while (trees_.size() < units_.size()) {
        trees_.push_back(std::make_unique<Tree>());  // made here, not by the threads
    }
    const Table t{rho, Kx, Ky, Cx, Cy};
    auto work = [&](int u) {
        const auto i = static_cast<std::size_t>(u);
        run(units_[i], *trees_[i], t, b, out, budget_bytes_);
    };
    const int n = static_cast<int>(units_.size());
    if (pool == nullptr) {
        for (int u = 0; u < n; ++u) {
            work(u);
        }
    } else {
        pool->parallel_for(n, work);
    }
}

std::size_t TableEvaluator::bytes_held() const
{
    std::size_t n = 0;
    for (const auto& tr : trees_) {
        n += tr->nodes.capacity() * sizeof(Node) + tr->Phi.capacity() * sizeof(double);
    }
    return n;
}

}  // namespace cmmn

#include "core/engines/local/embedding.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include <Eigen/Eigenvalues>

#include "core/parallel.h"

namespace vextora::local {
namespace {

// Row blocks of the products. Fixed sizes, so that every sum is taken in the same order
// whatever the number of threads.
constexpr Eigen::Index kBlock = 2048;
// Extra columns of the range finder beyond the dimensions kept, and power iterations: the
// usual choices for a spectrum that falls off slowly, as term spectra do.
constexpr Eigen::Index kOversampling = 10;
constexpr int kPowerIterations = 2;
constexpr double kCentring = 0.5;
// The mean of a few texts is mostly those texts themselves: below this many, the move away
// from it shrinks in proportion, and a run of three texts is read as it is.
constexpr double kCentringTexts = 200;

Eigen::Index block_count(Eigen::Index rows) {
    return (rows + kBlock - 1) / kBlock;
}

// out = diag(scale) * (sparse * dense), block by block on up to two threads.
void multiply(const SparseRows& sparse, const DenseRows& dense, const Eigen::VectorXf* scale,
              DenseRows& out, size_t threads) {
    out.resize(sparse.rows(), dense.cols());
    const auto blocks = static_cast<size_t>(block_count(sparse.rows()));
    share_indices(blocks, 1, threads, [&](size_t, size_t b) {
        const Eigen::Index start = static_cast<Eigen::Index>(b) * kBlock;
        const Eigen::Index length = std::min(kBlock, sparse.rows() - start);
        out.middleRows(start, length).noalias() = sparse.middleRows(start, length) * dense;
        if (scale != nullptr) {
            out.middleRows(start, length) =
                scale->segment(start, length).asDiagonal() * out.middleRows(start, length);
        }
    });
}

// m^T m, summed block by block in block order (each block's product on either thread), so
// that the sum is the same whatever the number of threads.
Eigen::MatrixXd gram_of(const DenseRows& m, size_t threads) {
    const auto blocks = static_cast<size_t>(block_count(m.rows()));
    std::vector<Eigen::MatrixXf> parts(blocks);
    share_indices(blocks, 1, threads, [&](size_t, size_t b) {
        const Eigen::Index start = static_cast<Eigen::Index>(b) * kBlock;
        const Eigen::Index length = std::min(kBlock, m.rows() - start);
        parts[b] = m.middleRows(start, length).transpose() * m.middleRows(start, length);
    });
    Eigen::MatrixXd gram = Eigen::MatrixXd::Zero(m.cols(), m.cols());
    for (const Eigen::MatrixXf& part : parts) gram += part.cast<double>();
    return gram;
}

// Makes the columns of m orthonormal (Gram matrix, eigen-decomposed: m * U * L^-1/2), dropping
// directions that carry nothing. Twice, since one pass leaves errors of the order of the
// condition number times the float precision.
void orthonormalise(DenseRows& m, size_t threads) {
    for (int pass = 0; pass < 2; ++pass) {
        if (m.cols() == 0) return;
        const Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> solver(gram_of(m, threads));
        const Eigen::VectorXd& values = solver.eigenvalues();  // ascending
        const double largest = values.size() > 0 ? values(values.size() - 1) : 0.0;
        Eigen::Index first_kept = 0;
        while (first_kept < values.size() &&
               !(values(first_kept) > largest * 1e-9 && values(first_kept) > 0.0))
            ++first_kept;
        const Eigen::Index kept = values.size() - first_kept;
        Eigen::MatrixXf transform(m.cols(), kept);
        for (Eigen::Index c = 0; c < kept; ++c) {
            transform.col(c) =
                (solver.eigenvectors().col(first_kept + c) / std::sqrt(values(first_kept + c)))
                    .cast<float>();
        }
        DenseRows next(m.rows(), kept);
        const auto blocks = static_cast<size_t>(block_count(m.rows()));
        share_indices(blocks, 1, threads, [&](size_t, size_t b) {
            const Eigen::Index start = static_cast<Eigen::Index>(b) * kBlock;
            const Eigen::Index length = std::min(kBlock, m.rows() - start);
            next.middleRows(start, length).noalias() = m.middleRows(start, length) * transform;
        });
        m = std::move(next);
    }
}

}  // namespace

DenseRows latent_vectors(const SparseRows& rows, const std::vector<double>& weights,
                         size_t dimensions, std::uint64_t seed, size_t max_threads) {
    const Eigen::Index n = rows.rows();
    const Eigen::Index terms = rows.cols();
    const Eigen::Index wanted = static_cast<Eigen::Index>(dimensions);
    const Eigen::Index width = std::min({wanted + kOversampling, n, terms});
    if (width <= 0 || wanted <= 0) return DenseRows::Zero(n, 0);
    const size_t threads = worker_threads(static_cast<size_t>(n), kBlock, max_threads);

    Eigen::VectorXf root_weight(n);
    for (Eigen::Index i = 0; i < n; ++i)
        root_weight(i) = static_cast<float>(std::sqrt(weights[static_cast<size_t>(i)]));
    const SparseRows transposed = rows.transpose();

    // A random +-1 test matrix from splitmix64: the same on every platform, unlike the
    // standard library's distributions.
    DenseRows test(terms, width);
    std::uint64_t state = seed;
    for (Eigen::Index r = 0; r < terms; ++r) {
        for (Eigen::Index c = 0; c < width; ++c) {
            std::uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
            z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
            z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
            test(r, c) = ((z ^ (z >> 31)) >> 63) != 0 ? 1.0f : -1.0f;
        }
    }

    // Range of W A (W the root weights), refined by power iterations.
    DenseRows range;
    multiply(rows, test, &root_weight, range, threads);
    orthonormalise(range, threads);
    DenseRows back;
    for (int q = 0; q < kPowerIterations; ++q) {
        const DenseRows weighted = root_weight.asDiagonal() * range;
        multiply(transposed, weighted, nullptr, back, threads);
        orthonormalise(back, threads);
        multiply(rows, back, &root_weight, range, threads);
        orthonormalise(range, threads);
    }
    // B = Q^T W A, taken as its transpose; the singular pairs of B from its Gram matrix.
    const DenseRows weighted = root_weight.asDiagonal() * range;
    multiply(transposed, weighted, nullptr, back, threads);
    const Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> solver(gram_of(back, threads));
    const Eigen::Index available = solver.eigenvalues().size();
    Eigen::Index kept = 0;
    const double largest = available > 0 ? solver.eigenvalues()(available - 1) : 0.0;
    while (kept < std::min(wanted, available) &&
           solver.eigenvalues()(available - 1 - kept) > std::max(largest * 1e-9, 0.0))
        ++kept;
    if (kept == 0) return DenseRows::Zero(n, 0);
    // Text coordinates: Q * U_k * S_k, largest singular value first.
    Eigen::MatrixXd basis(available, kept);
    for (Eigen::Index c = 0; c < kept; ++c) {
        basis.col(c) = solver.eigenvectors().col(available - 1 - c) *
                       std::sqrt(solver.eigenvalues()(available - 1 - c));
    }
    DenseRows out = range * basis.cast<float>();
    // Moved away from the weighted mean of the texts' directions: what every text shares (the
    // words of a file's domain, the stock phrases of long narratives) would otherwise make all
    // texts alike.
    Eigen::VectorXd mean = Eigen::VectorXd::Zero(kept);
    double total = 0.0;
    for (Eigen::Index i = 0; i < n; ++i) {
        const float norm = out.row(i).norm();
        if (norm <= 1e-6f * root_weight(i) || root_weight(i) <= 0.0f) continue;
        const double w = weights[static_cast<size_t>(i)];
        mean += w * (out.row(i) / norm).transpose().cast<double>();
        total += w;
    }
    // Half the mean: the whole of it would also pull apart the texts of a file that speaks of
    // one thing (bench_topic_quality: shop reviews 0.11 NMI uncentred, 0.50 half, 0.47 whole;
    // complaints 0.75, 0.79, 0.78).
    if (total > 0.0)
        mean *= kCentring * std::min(1.0, static_cast<double>(n) / kCentringTexts) / total;
    const Eigen::RowVectorXf centre = mean.transpose().cast<float>();
    for (Eigen::Index i = 0; i < n; ++i) {
        const float norm = out.row(i).norm();
        if (norm > 1e-6f * root_weight(i) && root_weight(i) > 0.0f)
            out.row(i) = out.row(i) / norm - centre;
    }
    for (Eigen::Index i = 0; i < n; ++i) {
        const float norm = out.row(i).norm();
        if (norm > 1e-6f * root_weight(i) && root_weight(i) > 0.0f)
            out.row(i) /= norm;
        else
            out.row(i).setZero();
    }
    return out;
}

}  // namespace vextora::local

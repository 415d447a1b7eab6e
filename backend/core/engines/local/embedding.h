// The latent space of the local engine: a truncated SVD of the TF-IDF matrix (latent semantic
// analysis), found by a randomized range finder with power iterations, so that texts that use
// related words sit close even when they share few words exactly.
// Pure function of its arguments: safe from several threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include <Eigen/Core>

#include "core/engines/local/features.h"

namespace vextora::local {

using DenseRows = Eigen::Matrix<float, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;

// Each text's coordinates along the leading right singular vectors of the frequency-weighted
// TF-IDF matrix (rows scaled by the square root of their weight, so that a text voiced by many
// rows shapes the space as much as its copies would), scaled to unit length: texts x
// min(dimensions, rank) values. A text with no term, or none in the space, gets a zero row.
// The same matrix, weights and seed give the same result whatever `max_threads` is.
DenseRows latent_vectors(const SparseRows& rows, const std::vector<double>& weights,
                         size_t dimensions, std::uint64_t seed, size_t max_threads);

}  // namespace vextora::local

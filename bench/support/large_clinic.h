#pragma once
// A large, realistic clinic database for the benchmarks.

#include <cstdint>

#include "core/db/database.h"

namespace tavolin::bench {

// How many rows of each kind the generated clinic holds.
struct ClinicSize {
    int professionals = 20;
    int patients = 100000;
    int appointments = 1000000;
    int years = 10;  // history of appointments and records, up to and including today
    int records = 1000000;
    int receivables = 500000;
    int payables = 500000;
    int cash_rows = 1000000;

    // Every count multiplied by `fraction` (at least one professional and one patient); the
    // years of history stay.
    ClinicSize scaled(double fraction) const;
};

// Fills `db`, freshly made by its own init_db, with a clinic of `size`: professionals (some
// inactive), patients with accented Portuguese names, appointments of every status over
// `size.years` years up to today and a few weeks ahead, clinical records, receivables,
// payables and cash rows. The rows go in as one transaction, then the start-up's indexes
// are rebuilt over them; the same seed gives the same rows for the same local date. About
// 25 s for the default size. Throws DbError.
void generate_large_clinic(const Database& db, const ClinicSize& size, std::uint64_t seed = 42);

}  // namespace tavolin::bench

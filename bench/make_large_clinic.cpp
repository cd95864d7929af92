// make_large_clinic <db path> [--scale F] [--seed N]: writes a new clinic database of the
// default large size times F (1 when not given) and prints how long it took.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <string>
#include <string_view>

#include "bench/support/large_clinic.h"
#include "core/system/password.h"

namespace fs = std::filesystem;

namespace {

// Parses the command line, refuses a path that already exists, then opens a Database there and
// fills it in one timed pass. Bad arguments end through the usage text with exit code 2, while an
// existing target or an exception during generation ends with 1. The counts printed at the end
// come from the scaled size that was requested, not from a query on the finished database.
int usage() {
    std::cerr << "uso: make_large_clinic <arquivo .db> [--scale F] [--seed N]\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usage();
    const fs::path path = argv[1];
    double scale = 1.0;
    std::uint64_t seed = 42;
    try {
        for (int i = 2; i < argc; ++i) {
            const std::string_view option = argv[i];
            // Both options need a value, so a last argument standing alone is refused here, before
            // argv[++i] could reach the null pointer that ends argv.
            if (i + 1 >= argc) return usage();
            if (option == "--scale") {
                scale = std::stod(argv[++i]);
            } else if (option == "--seed") {
                seed = std::stoull(argv[++i]);
            } else {
                return usage();
            }
        }
    } catch (const std::exception&) {
        return usage();
    }
    if (scale <= 0) return usage();
    if (fs::exists(path)) {
        std::cerr << path.string() << " já existe: escolha um arquivo novo\n";
        return 1;
    }
    try {
        const auto size = tavolin::bench::ClinicSize{}.scaled(scale);
        // The clock starts before the Database is opened, so the reported time covers opening the
        // file as well as generating the rows.
        const auto start = std::chrono::steady_clock::now();
        tavolin::Database db(path, [] { return tavolin::random_token(16); });
        tavolin::bench::generate_large_clinic(db, size, seed);
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        std::cout << path.string() << ": " << size.patients << " pacientes, " << size.appointments
                  << " agendamentos, " << size.records << " prontuários, " << size.receivables
                  << " contas a receber, " << size.payables << " contas a pagar, " << size.cash_rows
                  << " lançamentos de caixa em " << took.count() << " s\n";
    } catch (const std::exception& error) {
        std::cerr << "erro: " << error.what() << "\n";
        return 1;
    }
    return 0;
}

// Another process on the database, for the tests: `outside_connection <file>` opens one
// connection and runs each line of standard input as SQL (autocommit), printing the rows'
// values joined by "|" and then "-- ok", or "-- erro: <message>"; it closes the connection at the
// end of the input.
#include <sqlite3.h>

#include <iostream>
#include <string>

namespace {

int print_row(void*, int columns, char** values, char**) {
    for (int i = 0; i < columns; ++i) std::cout << (i ? "|" : "") << (values[i] ? values[i] : "");
    std::cout << '\n';
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(argv[1], &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        std::cout << "-- erro: " << sqlite3_errmsg(db) << std::endl;
        return 1;
    }
    sqlite3_busy_timeout(db, 10000);
    for (std::string line; std::getline(std::cin, line);) {
        char* error = nullptr;
        if (sqlite3_exec(db, line.c_str(), print_row, nullptr, &error) == SQLITE_OK) {
            std::cout << "-- ok" << std::endl;
        } else {
            std::cout << "-- erro: " << (error ? error : "?") << std::endl;
            sqlite3_free(error);
        }
    }
    return sqlite3_close(db) == SQLITE_OK ? 0 : 1;
}

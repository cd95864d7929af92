#pragma once
// The desktop copy of the clinic's database into a file the user chooses.

#include <chrono>
#include <filesystem>
#include <string>

#include "core/db/database.h"
#include "core/text/json.h"
#include "desktop/save_dialog.h"

namespace tavolin::desktop {

class Desktop;

// "backup_clinica_" + local "%d-%m-%Y_%H-%M" of `now` + ".db".
std::string backup_suggested_name(std::chrono::system_clock::time_point now);

// Asks where to put the copy and writes one consistent snapshot of `db` there (every
// committed transaction, those still in the write-ahead log too) under a temporary name
// renamed at the end. Answers {"sucesso": true, "mensagem", "caminho"} or
// {"sucesso": false, "erro"}; prints its console lines.
Json backup_to_chosen_file(const Database& db, const SaveDialog& dialog,
                           std::chrono::system_clock::time_point now);

// The script interface's method (no arguments).
Json fazer_backup(Desktop& desktop, const Json& args);

}  // namespace tavolin::desktop

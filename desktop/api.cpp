/*
 * Maps method names coming in as text to functions, each listed with the number of arguments it
 * takes. Api::call searches methods_ in order, compares the argument count and hands the raw JSON
 * arguments on with the desktop. An unknown name or a wrong count throws std::invalid_argument
 * before any method runs.
 */
#include "desktop/api.h"

#include <stdexcept>
#include <string>

#include "desktop/backup_copy.h"
#include "desktop/clinical_document.h"
#include "desktop/saved_files.h"
#include "desktop/tv_window.h"
#include "desktop/video_rooms.h"

namespace tavolin::desktop {

const std::vector<ApiMethod>& Api::program_methods() {
    // Built on the first call and shared afterwards. The number must match what the function reads
    // from args, since call checks the count but not the types.
    static const std::vector<ApiMethod> table = {
        {"abrir_tv", 0, abrir_tv},
        {"criar_sala_video", 1, criar_sala_video},
        {"gerar_link_telemedicina", 0, gerar_link_telemedicina},
        {"encerrar_chamada", 1, encerrar_chamada},
        {"salvar_pdf", 2, salvar_pdf},
        {"pegar_dados_clinica", 0, pegar_dados_clinica},
        {"buscar_dados_profissional_real", 1, buscar_dados_profissional_real},
        {"data_por_extenso", 0, data_por_extenso},
        {"gerar_documento_pdf", 4, gerar_documento_pdf},
        {"fazer_backup", 0, fazer_backup},
        {"salvar_arquivo", 2, salvar_arquivo},
    };
    return table;
}

Json Api::call(Desktop& desktop, std::string_view name, const Json& args) const {
    for (const ApiMethod& method : methods_) {
        if (method.name != name) continue;
        // Anything but an array, such as null, counts as no arguments and so suits only methods
        // with arity 0.
        const std::size_t given = args.is_array() ? args.size() : 0;
        if (given != method.arity) {
            // With one argument, salvar_pdf yields "salvar_pdf() recebe 2 argumento(s), mas
            // recebeu 1".
            throw std::invalid_argument(std::string(name) + "() recebe " +
                                        std::to_string(method.arity) +
                                        " argumento(s), mas recebeu " + std::to_string(given));
        }
        return method.call(desktop, args);
    }
    throw std::invalid_argument("Método desconhecido: " + std::string(name));
}

}  // namespace tavolin::desktop

// The headless command line: analyse a folder and print its groups (as text or JSON), or organise it into
// folders, without a window. It drives the core exactly as the window does and shows the window's words.
#include "tramelo/cli/cli.hpp"

#include <poll.h>
#include <unistd.h>

#include <csignal>
#include <exception>
#include <iostream>
#include <string>

#include "tramelo/cli/arguments.hpp"
#include "tramelo/cli/commands.hpp"
#include "tramelo/core/records/errors.hpp"
#include "tramelo/version.hpp"

namespace tramelo::cli {

namespace {

// Written to the output as it stands for --help or -h; the exit statuses it lists are the EXIT_OK,
// EXIT_FAILED, EXIT_USAGE and EXIT_STOPPED values declared beside run.
constexpr const char* HELP_TEXT =
    "Tramelo agrupa los documentos parecidos de una carpeta (PDF, DOCX, ODT, RTF, HTML, TXT y\n"
    "Markdown) y, si se lo pides, los ordena en una carpeta por grupo. Sin opciones abre la ventana.\n"
    "\n"
    "Uso:\n"
    "  tramelo --analyze CARPETA [--threshold 0.NN] [--recursive] [--semantic] [--json] [--verbose]\n"
    "  tramelo --organize CARPETA (--copy | --move) [--threshold 0.NN] [--recursive] [--semantic] [--plan PLAN.json] [--exclude RUTA]... [--no-loose] [--layout plana|final-primero] [--yes] [--verbose]\n"
    "  tramelo --undo REPORTE [--yes] [--verbose]\n"
    "  tramelo --diff A B [--json] [--verbose]\n"
    "  tramelo --download-model [--verbose]\n"
    "  tramelo --forget-marks CARPETA [--verbose]\n"
    "  tramelo --help\n"
    "  tramelo --version\n"
    "\n"
    "Analizar (--analyze) muestra los grupos como la ventana; no cambia nada en el disco.\n"
    "  --threshold 0.NN  parecido mínimo para compartir grupo, de 0 a 1 (0.9 si no se indica; o 0,NN)\n"
    "  --recursive       incluye también las subcarpetas\n"
    "  --semantic        usa la detección inteligente cuando hay un modelo local (si no, TF-IDF)\n"
    "  --json            escribe el resultado como un único documento JSON\n"
    "\n"
    "Ordenar (--organize) copia o mueve los documentos a «Tramelo - Organizado» dentro de la carpeta.\n"
    "  --copy | --move   copia o mueve los documentos (una de las dos, obligatoria)\n"
    "  --threshold 0.NN  como en --analyze\n"
    "  --recursive       como en --analyze\n"
    "  --semantic        como en --analyze: ordena los grupos que --analyze --semantic muestra\n"
    "  --no-loose        deja en su sitio los documentos sin grupo y los no legibles\n"
    "  --exclude RUTA    deja en su sitio ese documento (uno de los analizados); se puede repetir\n"
    "  --layout final-primero\n"
    "                    versión final arriba: en la carpeta de cada grupo con versión final propuesta,\n"
    "                    esa versión queda arriba, las anteriores en «Versiones anteriores» y las copias\n"
    "                    idénticas en «Copias idénticas»; los demás grupos, como siempre. --layout plana\n"
    "                    (la de siempre, si no se indica) deja todos los documentos del grupo juntos\n"
    "  --plan PLAN.json  ordena según la salida de --analyze CARPETA --json, quizá editada (miembros\n"
    "                    quitados, grupos divididos o unidos, etiquetas cambiadas) en lugar de analizar\n"
    "                    otra vez; no admite --threshold, --recursive ni --semantic. Un plan mal formado\n"
    "                    termina con el estado 2, y uno cuyos documentos cambiaron desde el análisis\n"
    "                    (tamaño, fecha de modificación u otro archivo en su lugar), con el 1; sin cambiar nada\n"
    "  --yes             no pregunta antes de ordenar; sin un terminal es obligatoria\n"
    "\n"
    "Deshacer (--undo) devuelve a su sitio lo que ordenó una organización, según su reporte\n"
    "(tramelo-reporte.json o uno fechado) o el diario de una organización interrumpida\n"
    "(tramelo-diario-….jsonl). Los documentos movidos vuelven a su lugar de origen y las copias van a\n"
    "la papelera, solo si no han cambiado; lo que cambió o cuyo lugar está ocupado se queda donde está.\n"
    "  --yes             no pregunta antes de deshacer; sin un terminal es obligatoria\n"
    "\n"
    "Comparar (--diff) muestra qué cambió, palabra a palabra, entre el texto de dos documentos A y B tal como\n"
    "Tramelo los lee: lo borrado como [-así-] y lo añadido como {+así+} (en rojo y verde en un terminal, salvo\n"
    "con NO_COLOR), con unas palabras de contexto, tras una línea con el resumen y el parecido (la parte de\n"
    "las palabras que comparten). No cuentan como cambios los saltos de línea dentro de un párrafo, las\n"
    "palabras partidas con guion al final de una línea, los espacios ni los encabezados, pies y números de\n"
    "página que un PDF repite en cada página: un DOCX y el PDF hecho con él salen (casi) iguales.\n"
    "  --json            escribe la comparación como un único documento JSON\n"
    "\n"
    "Descargar el modelo (--download-model) trae de huggingface.co, por https, el modelo de la detección\n"
    "inteligente (all-MiniLM-L6-v2, unos 90 MB) a la caché de modelos de tu carpeta personal. Cada archivo\n"
    "se comprueba antes de usarlo; si la descarga se interrumpe, la siguiente continúa donde se quedó.\n"
    "\n"
    "Olvidar las marcas (--forget-marks) borra los pares de documentos de una carpeta que marcaste en la\n"
    "ventana como distintos (no son versiones uno del otro). Mientras existen, cada análisis de esa carpeta,\n"
    "también --analyze y --organize, los deja en grupos distintos y dice cuántos pares hay; se guardan en\n"
    "tu carpeta de datos ($XDG_DATA_HOME/tramelo o ~/.local/share/tramelo), nunca en la carpeta analizada.\n"
    "\n"
    "Con --verbose, cada error dice además lo que dijo la biblioteca o el servidor que lo dio, con sus\n"
    "propias palabras (en inglés): es lo que conviene copiar al pedir ayuda.\n"
    "\n"
    "Tramelo nunca elimina ni sobrescribe archivos, y nada sale de tu equipo. Solo --download-model (o el\n"
    "botón de la ventana que descarga el modelo) usa la red, y solo para traer el modelo.\n"
    "\n"
    "Estado de salida: 0 si todo fue bien; 1 si la operación falló o algún archivo no se pudo procesar\n"
    "(o si respondes que no); 2 si la orden está mal escrita o falta --yes sin un terminal; 130 si Ctrl-C\n"
    "detuvo una organización o un deshacer (termina el archivo en curso y el reporte dice lo que se hizo).\n"
    "Con --diff, como diff: 0 si el texto no cambió, 1 si cambió y 2 si un documento no se puede leer.\n"
    "\n"
    "Tramelo es software libre bajo la licencia GNU AGPL, versión 3 o posterior.\n";

// Said with the version, as free programs do: the licence, and that there is no warranty.
constexpr const char* LICENCE_NOTICE =
    "Licencia GNU AGPL, versión 3 o posterior <https://www.gnu.org/licenses/agpl-3.0.html>.\n"
    "Es software libre: puedes cambiarlo y redistribuirlo. No hay NINGUNA GARANTÍA, en la medida en que\n"
    "lo permita la ley.\n";

// A result that could not be written in full (a full disk, a stream that refused it) is a failure, not a
// success; one whose reader had all it wanted and went away (`| head`) is not.
int finish_output(Io& io, int status) {
    // The flush reports any earlier failed write too, since a stream that refused output stays in
    // a failed state.
    if (!io.out.flush()) {
        // reader_gone is a std::function that may be empty (run can be given any Io), so it is
        // tested before it is called.
        if (io.reader_gone && io.reader_gone()) {
            return status;
        }
        error_line(io.err, "no se pudo escribir la salida");
        // Only a success is turned into a failure: 0 becomes 1, while 2 or 130 are kept, so an
        // interrupted organisation still ends with 130.
        return status == EXIT_OK ? EXIT_FAILED : status;
    }
    return status;
}

// Dispatches to the command chosen by parse_arguments and turns any exception a command lets
// escape into error lines and status 1. Command::none falls out of the switch to status 2.
int run_command(const Options& options, Io& io) {
    try {
        switch (options.command) {
            case Command::analyze:
                return analyze_command(options, io);
            case Command::organize:
                return organize_command(options, io);
            case Command::undo:
                return undo_command(options, io);
            case Command::download_model:
                return download_model_command(options, io);
            case Command::diff:
                return diff_command(options, io);
            case Command::forget_marks:
                return forget_marks_command(options, io);
            case Command::none:
                break;
        }
        return EXIT_USAGE;
    } catch (...) {
        // Flushed first so what the command already printed comes out before the error, when both
        // streams reach the same terminal.
        io.out.flush();
        error_line(io.err, core::failure_text(std::current_exception()));
        // Read while still inside the catch, where current_exception is the thrown one; the detail
        // is shown only with --verbose and only when there is some.
        if (const std::string detail = core::failure_detail(std::current_exception());
            options.verbose && !detail.empty()) {
            error_line(io.err, "detalle: " + detail);
        }
        return EXIT_FAILED;
    }
}

}  // namespace

// Help and version are looked for before parsing, so even a line that parse_arguments would reject
// gets them, with status 0.
int run(const std::vector<std::string>& args, Io& io) {
    // Asking for help or the version always answers, whatever else is on the line.
    if (has_argument(args, "--help") || has_argument(args, "-h")) {
        io.out << HELP_TEXT;
        return finish_output(io, EXIT_OK);
    }
    if (has_argument(args, "--version")) {
        io.out << std::string("Tramelo ") + VERSION + "\n" + LICENCE_NOTICE;
        return finish_output(io, EXIT_OK);
    }

    // Declared outside the try so the parsed options outlive it; parsing is the only step whose
    // UsageError is turned into status 2 here.
    Options options;
    try {
        options = parse_arguments(args);
    } catch (const UsageError& e) {
        // Nothing went to the output yet, so this path skips finish_output and returns 2 straight
        // away.
        error_line(io.err, e.message);
        error_line(io.err, "«tramelo --help» muestra cómo se usa.");
        return EXIT_USAGE;
    }
    // The command's status goes through finish_output, so a result that could not be written in
    // full still ends as a failure.
    return finish_output(io, run_command(options, io));
}

int run_cli(int argc, char** argv, bool& handled) {
    // argv[0], the program name, is left out; run and parse_arguments see only the arguments.
    const std::vector<std::string> args(argv + 1, argv + argc);
    handled = asks_for_command_line(args);
    // With handled false the caller goes on without the command line, and the returned status is
    // not meant to be used.
    if (!handled) {
        return EXIT_OK;
    }
    // A reader that went away is seen as a failed write, not as a signal that ends the program midway.
    std::signal(SIGPIPE, SIG_IGN);
    // The two flags given positionally are whether stdin and stderr are terminals; stdout's flag
    // is set by name on the next line.
    Io io{std::cin, std::cout, std::cerr, ::isatty(STDIN_FILENO) == 1, ::isatty(STDERR_FILENO) == 1};
    io.out_is_terminal = ::isatty(STDOUT_FILENO) == 1;
    // poll with a timeout of 0 returns at once; only POLLERR on stdout counts as the reader having
    // gone, so a write refused for another reason, such as a full disk, is still treated as a
    // failure by finish_output.
    io.reader_gone = [] {
        pollfd out{STDOUT_FILENO, POLLOUT, 0};
        return ::poll(&out, 1, 0) == 1 && (out.revents & POLLERR) != 0;
    };
    return run(args, io);
}

}  // namespace tramelo::cli

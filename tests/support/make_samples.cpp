// Writes the bundled sample folder: a contract in two versions (DOCX and PDF), the minutes of a meeting
// with an identical copy (Markdown and plain text), and an unrelated recipe. Run by hand when the samples
// change: build/tests/make_samples samples
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "support/doc_writers.hpp"

namespace fs = std::filesystem;

namespace {

// Adjacent string literals join into one paragraph. There are nine entries: index 0 is the title,
// 1 the preamble, 2 to 7 the clauses Primera to Sexta, and 8 the closing line.
const std::vector<std::string> kContract = {
    "CONTRATO DE ARRENDAMIENTO DE VIVIENDA",
    "En Madrid, a 3 de marzo de 2026, reunidos de una parte Doña Lucía Fernández Ortega, en calidad de "
    "arrendadora, y de otra parte Don Javier Morales Peña, en calidad de arrendatario, acuerdan lo "
    "siguiente.",
    "Primera. Objeto. La arrendadora cede en arrendamiento la vivienda situada en la calle del Pez número "
    "14, "
    "segundo piso, puerta B, de Madrid, que el arrendatario acepta en el estado en que se encuentra.",
    "Segunda. Duración. El contrato tendrá una duración de un año a contar desde la fecha de su firma, "
    "prorrogable por periodos anuales hasta un máximo de cinco años.",
    "Tercera. Renta. La renta mensual será de ochocientos cincuenta euros, que se abonarán dentro de los "
    "siete "
    "primeros días de cada mes mediante transferencia a la cuenta que indique la arrendadora.",
    "Cuarta. Fianza. El arrendatario entrega en este acto una mensualidad en concepto de fianza legal, que "
    "le "
    "será devuelta al término del contrato si la vivienda se encuentra en buen estado.",
    "Quinta. Gastos. Los suministros de agua, luz y gas correrán a cargo del arrendatario; el impuesto sobre "
    "bienes inmuebles y la comunidad, a cargo de la arrendadora.",
    "Sexta. Obras. El arrendatario no podrá realizar obras sin el consentimiento previo y por escrito de la "
    "arrendadora.",
    "Y en prueba de conformidad, ambas partes firman el presente contrato por duplicado.",
};

// Differs from kContract in exactly two paragraphs, so the two contract files are close but not
// equal.
std::vector<std::string> revised_contract() {
    std::vector<std::string> v = kContract;
    // Index 4 is the Tercera clause, where the rent and the payment days change.
    v[4] =
        "Tercera. Renta. La renta mensual será de novecientos euros, que se abonarán dentro de los cinco "
        "primeros días de cada mes mediante transferencia a la cuenta que indique la arrendadora.";
    // Index 6 is the Quinta clause on expenses, which gains one sentence.
    v[6] += " Las derramas extraordinarias serán siempre de cuenta de la arrendadora.";
    return v;
}

// This one text is written twice below, once as .md and once as a .txt inside copias, so those two
// files are byte for byte the same.
const char* kMinutes =
    "# Acta de la reunión de la comunidad de vecinos\n\n"
    "Fecha: 12 de febrero de 2026. Lugar: portal del edificio, calle Mayor 8, Salamanca.\n\n"
    "Asistentes: doce propietarios, presentes o representados, y el administrador de la finca.\n\n"
    "## Orden del día\n\n"
    "1. Lectura y aprobación del acta anterior.\n"
    "2. Presupuesto para la reparación de la cubierta.\n"
    "3. Cambio de la empresa de limpieza.\n"
    "4. Ruegos y preguntas.\n\n"
    "## Acuerdos\n\n"
    "Se aprueba por unanimidad el acta de la reunión anterior. Se aprueba el presupuesto de la empresa "
    "Cubiertas Tormes por un importe de catorce mil euros, que se pagará en cuatro derramas trimestrales. "
    "Se acuerda cambiar de empresa de limpieza a partir del uno de abril. Los vecinos piden que se revise "
    "la iluminación del garaje y que se instale un buzón para paquetes.\n\n"
    "Sin más asuntos que tratar, se levanta la sesión a las veinte horas y treinta minutos.\n";

const char* kRecipe =
    "Tortilla de patatas\n\n"
    "Ingredientes: seis huevos, un kilo de patatas, una cebolla, aceite de oliva y sal.\n"
    "Pela las patatas y córtalas en láminas finas. Pica la cebolla. Fríe ambas a fuego lento en abundante "
    "aceite hasta que estén tiernas, sin que lleguen a dorarse. Escúrrelas bien.\n"
    "Bate los huevos con una pizca de sal, añade las patatas y la cebolla y deja reposar unos minutos.\n"
    "Cuaja la mezcla en una sartén con un poco de aceite, dale la vuelta con ayuda de un plato y sírvela "
    "jugosa por dentro.\n";

// Binary mode keeps "\n" untranslated, and trunc makes a rerun replace the old file rather than
// append to it.
void write_text(const fs::path& p, const std::string& text) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << text;
}

// Paragraphs wrapped at about 80 characters, one line each, a blank line between paragraphs: a PDF page
// shows each line as given and text running past the page edge would not count.
std::string wrap(const std::vector<std::string>& paragraphs) {
    // A greedy wrap: words split on single spaces, so a double space yields an empty word and
    // keeps the extra space.
    std::string out;
    for (const auto& p : paragraphs) {
        std::string line;
        std::size_t start = 0;
        while (start <= p.size()) {
            std::size_t end = p.find(' ', start);
            if (end == std::string::npos) {
                end = p.size();
            }
            const std::string word = p.substr(start, end - start);
            // Starts a new line when the word plus its separating space would pass 80 characters,
            // for example 75 + 1 + 6 = 82. A single word longer than 80 still stays whole on its
            // own line.
            if (!line.empty() && line.size() + 1 + word.size() > 80) {
                out += line + "\n";
                line.clear();
            }
            line += (line.empty() ? "" : " ") + word;
            // After the last word, end equals p.size(), so start passes the size and the loop
            // ends. An empty paragraph therefore still yields one empty line.
            start = end + 1;
        }
        out += line + "\n\n";
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    // Exits with 2 when the folder argument is missing or extra arguments are given.
    if (argc != 2) {
        std::cerr << "uso: make_samples CARPETA\n";
        return 2;
    }
    const fs::path dir = argv[1];
    // Creates the folder and its copias subfolder in one call, with no error if they already
    // exist.
    fs::create_directories(dir / "copias");
    tramelo::testing::write_docx(dir / "Contrato alquiler v1.docx", kContract);
    const auto rev = revised_contract();
    // Page one holds the title, the preamble and clauses Primera to Tercera; page two holds Cuarta
    // to the closing line.
    const std::vector<std::string> pdf_pages = {wrap({rev.begin(), rev.begin() + 5}),
                                                wrap({rev.begin() + 5, rev.end()})};
    tramelo::testing::write_pdf(dir / "Contrato alquiler v2.pdf", pdf_pages);
    write_text(dir / "Acta reunión vecinos.md", kMinutes);
    write_text(dir / "copias" / "Acta reunión vecinos (copia).txt", kMinutes);
    write_text(dir / "Receta tortilla.txt", kRecipe);
    std::cout << "samples written to " << dir << "\n";
    return 0;
}

#include "gui/dialogs/detector_dialog.h"

#include <algorithm>

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <filesystem>

#include "core/data_files.h"
#include "core/protocol.h"
#include "gui/desktop.h"
#include "gui/dialogs/dialog_support.h"
#include "gui/help.h"
#include "respmat/detector_description.h"
#include "shell/command_table.h"

namespace qv {

namespace {

QString number(double v) {
    return format_double("%.10g", v);
}

// A material combo box: the table's names, "(none)" first for a layer.
QComboBox* material_box(int id, const std::vector<material>& table, bool none) {
    auto* box = named(new QComboBox, id);
    if (none) box->addItem("(none)");
    for (const auto& m : table) box->addItem(QString::fromStdString(m.name));
    return box;
}

const char* const irradiations[] = {"parallel", "angle", "isotropic", "point"};

} // namespace

void run_detector_dialog(desktop_session& session, QWidget* parent) {
    const auto table = shipped_materials();
    if (!table) return; // the message is in the protocol
    program_dialog dialog(parent, 2300, "detector response");

    // The presets: the shipped descriptions.
    auto* presets = named(new QComboBox, 2302);
    presets->addItem("(choose a preset)");
    const std::string materials_file = find_data_file("detectors", "materials.txt");
    const std::filesystem::path preset_dir = std::filesystem::path(materials_file).parent_path();
    std::vector<std::string> preset_files;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(preset_dir, ec))
        if (e.path().extension() == ".det") preset_files.push_back(e.path().string());
    std::sort(preset_files.begin(), preset_files.end());
    for (const auto& f : preset_files)
        presets->addItem(QString::fromStdString(std::filesystem::path(f).stem().string()));

    auto* name = named(new QLineEdit, 2303);
    auto* crystal = material_box(2304, *table, false);
    auto* diameter = make_entry(2305, 20);
    auto* length = make_entry(2306, 20);
    // A cuboid (the small semiconductors) has a width and a height in the diameter's place.
    auto* shape = named(new QComboBox, 2325);
    shape->addItem("cylinder");
    shape->addItem("cuboid");
    auto* width = make_entry(2326, 20);
    auto* height = make_entry(2327, 20);
    auto* dead = make_entry(2307, 20);
    auto* reflector = material_box(2308, *table, true);
    auto* reflector_mm = make_entry(2309, 20);
    auto* housing = material_box(2310, *table, true);
    auto* housing_mm = make_entry(2311, 20);
    auto* window = material_box(2312, *table, true);
    auto* window_mm = make_entry(2313, 20);
    auto* irradiation = named(new QComboBox, 2314);
    for (const char* i : irradiations) irradiation->addItem(i);
    auto* angle = make_entry(2315, 20);
    auto* distance = make_entry(2316, 20);
    auto* res_a = make_entry(2317, 20);
    auto* res_b = make_entry(2318, 20);
    auto* res_c = make_entry(2319, 20);
    auto* channels = make_entry(2320, 20);
    auto* kev = make_entry(2321, 20);
    auto* histories = make_entry(2322, 20);
    auto* seed = make_entry(2323, 20);
    auto* file = named(new QLineEdit, 2324);
    file->setText(QDir::current().filePath("detector.det"));
    for (QLineEdit* e : {dead, reflector_mm, housing_mm, window_mm, angle, distance, res_a})
        e->setText("0");
    seed->setText("1");
    histories->setText("100000");

    // A preset's values fill the fields.
    auto fill = [&](const detector_description& d) {
        name->setText(QString::fromStdString(d.name));
        crystal->setCurrentText(QString::fromStdString(d.crystal.name));
        shape->setCurrentIndex(d.cuboid ? 1 : 0);
        diameter->setText(d.cuboid ? QString() : number(d.diameter_mm));
        width->setText(d.cuboid ? number(d.width_mm) : QString());
        height->setText(d.cuboid ? number(d.height_mm) : QString());
        length->setText(number(d.length_mm));
        dead->setText("0");
        for (QComboBox* b : {reflector, housing, window}) b->setCurrentIndex(0);
        for (QLineEdit* e : {reflector_mm, housing_mm, window_mm}) e->setText("0");
        for (const auto& l : d.layers) {
            const QString m = QString::fromStdString(l.stuff.name);
            if (l.what == "dead layer") dead->setText(number(l.front_mm));
            if (l.what == "reflector") {
                reflector->setCurrentText(m);
                reflector_mm->setText(number(l.front_mm));
            }
            if (l.what == "housing") {
                housing->setCurrentText(m);
                housing_mm->setText(number(l.side_mm));
            }
            if (l.what == "window") {
                window->setCurrentText(m);
                window_mm->setText(number(l.front_mm));
            }
        }
        irradiation->setCurrentText(irradiation_name(d.irradiation));
        angle->setText(number(d.beam_angle_deg));
        distance->setText(number(d.source_distance_mm));
        res_a->setText(number(d.resolution_a_kev));
        res_b->setText(number(d.resolution_b_sqrtkev));
        res_c->setText(number(d.resolution_c));
        channels->setText(d.channels > 0 ? QString::number(d.channels) : QString());
        kev->setText(d.kev_per_channel > 0.0 ? number(d.kev_per_channel) : QString());
        histories->setText(QString::number(d.histories > 0 ? d.histories : 100000));
        seed->setText(QString::number(d.seed));
    };
    QObject::connect(presets, &QComboBox::currentIndexChanged, &dialog, [&](int index) {
        if (index < 1) return;
        if (const auto d = read_detector_description(preset_files[std::size_t(index - 1)]))
            fill(*d);
    });

    // The description the fields make, as the file's text.
    auto text_of_fields = [&] {
        QString t;
        auto line = [&](const char* key, const QString& value) {
            if (!value.trimmed().isEmpty())
                t += QString::fromLatin1(key) + " = " + value.trimmed() + "\n";
        };
        line("name", name->text());
        line("crystal_material", crystal->currentText());
        if (shape->currentIndex() == 1) {
            line("crystal_shape", "cuboid");
            line("crystal_width_mm", width->text());
            line("crystal_height_mm", height->text());
        } else {
            line("crystal_diameter_mm", diameter->text());
        }
        line("crystal_length_mm", length->text());
        if (dead->text().trimmed() != "0") line("dead_layer_mm", dead->text());
        const struct {
            const char* material;
            const char* thickness;
            QComboBox* box;
            QLineEdit* mm;
        } layers[] = {{"reflector_material", "reflector_thickness_mm", reflector, reflector_mm},
                      {"housing_material", "housing_thickness_mm", housing, housing_mm},
                      {"window_material", "window_thickness_mm", window, window_mm}};
        for (const auto& l : layers)
            if (l.box->currentIndex() > 0) {
                line(l.material, l.box->currentText());
                line(l.thickness, l.mm->text());
            }
        line("irradiation", irradiation->currentText());
        if (irradiation->currentText() == "angle") line("beam_angle_deg", angle->text());
        if (irradiation->currentText() == "point") line("source_distance_mm", distance->text());
        line("resolution_a_kev", res_a->text());
        line("resolution_b_sqrtkev", res_b->text());
        line("resolution_c", res_c->text());
        line("channels", channels->text());
        line("kev_per_channel", kev->text());
        line("histories", histories->text());
        line("seed", seed->text());
        return t;
    };

    auto* crystal_group = new QGroupBox("crystal");
    auto* cf = new QFormLayout(crystal_group);
    cf->addRow("preset", presets);
    cf->addRow("name", name);
    cf->addRow("material", crystal);
    cf->addRow("shape", shape);
    cf->addRow("diameter [mm]", diameter);
    cf->addRow("cuboid's width [mm]", width);
    cf->addRow("cuboid's height [mm]", height);
    cf->addRow("length [mm]", length);
    cf->addRow("front dead layer [mm]", dead);
    auto* layer_group = new QGroupBox("reflector, housing, window [mm]");
    auto* lg = new QGridLayout(layer_group);
    lg->addWidget(new QLabel("reflector (front, side)"), 0, 0);
    lg->addWidget(reflector, 0, 1);
    lg->addWidget(reflector_mm, 0, 2);
    lg->addWidget(new QLabel("housing (side)"), 1, 0);
    lg->addWidget(housing, 1, 1);
    lg->addWidget(housing_mm, 1, 2);
    lg->addWidget(new QLabel("window (front)"), 2, 0);
    lg->addWidget(window, 2, 1);
    lg->addWidget(window_mm, 2, 2);
    auto* field_group = new QGroupBox("irradiation");
    auto* ff = new QFormLayout(field_group);
    ff->addRow("field", irradiation);
    ff->addRow("beam angle [deg]", angle);
    ff->addRow("source distance [mm]", distance);
    auto* res_group = new QGroupBox("resolution: FWHM = sqrt(a^2 + b^2 E + c^2 E^2)");
    auto* rf = new QFormLayout(res_group);
    rf->addRow("a [keV]", res_a);
    rf->addRow("b [sqrt(keV)]", res_b);
    rf->addRow("c", res_c);
    auto* grid_group = new QGroupBox("grid and statistics");
    auto* gf = new QFormLayout(grid_group);
    gf->addRow("channels", channels);
    gf->addRow("keV per channel", kev);
    gf->addRow("histories per bin", histories);
    gf->addRow("seed", seed);
    gf->addRow("save description as", file);

    const button_row buttons = make_button_row(&dialog, &session, 2300, "calculate");
    auto* columns = new QHBoxLayout;
    auto* left = new QVBoxLayout;
    left->addWidget(crystal_group);
    left->addWidget(layer_group);
    auto* right = new QVBoxLayout;
    right->addWidget(field_group);
    right->addWidget(res_group);
    right->addWidget(grid_group);
    columns->addLayout(left);
    columns->addLayout(right);
    auto* layout = new QVBoxLayout(&dialog);
    layout->addLayout(columns);
    layout->addLayout(buttons.layout);

    QObject::connect(buttons.ok, &QPushButton::clicked, &dialog, [&] {
        const QString text = text_of_fields();
        const std::string path = local_name(file->text().trimmed());
        // The fields are checked as the file will be read: the first refusal in a box.
        protocol_capture capture;
        const auto d = parse_detector_description(text.toStdString(), path, *table);
        const std::vector<std::string> lines = capture.lines();
        capture.release();
        if (!d) {
            program_message_box(&dialog, lines.empty()
                                             ? QString("not a usable description")
                                             : QString::fromStdString(lines.back()).trimmed());
            return;
        }
        QFile out(QString::fromStdString(path));
        if (path.empty() || !out.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
            out.write(text.toUtf8()) < 0) {
            program_message_box(&dialog, ":-( cannot write " + file->text());
            return;
        }
        out.close();
        worker_message m(msg::detector_response);
        m.text = path;
        session.app().post(m);
        dialog.accept();
    });
    dialog.exec();
}

} // namespace qv

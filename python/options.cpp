// quorvane.Options: the parameter record, its fields by name from the record's own field table
// (every field the record has, new ones included, with no code here per field), checked against
// the limits of quorvane-cli's `set`, and the 648-byte parameter file.
#include <pybind11/stl.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "bindings.h"
#include "model/param_file.h"

namespace qvpy {

namespace {

struct options {
    qv::to_do_list record;
};

// A fresh record as the programs start without a parameter file.
qv::to_do_list fresh_record() {
    qv::to_do_list r;
    qv::apply_startup_resets(r);
    return r;
}

const qv::field_info& field_named(const std::string& name, bool as_attribute) {
    if (const qv::field_info* f = qv::find_field(name)) return *f;
    const std::string text = "Options has no field '" + name + "'";
    if (as_attribute) throw py::attribute_error(text);
    throw py::key_error(text);
}

bool integral(qv::field_type t) {
    using qv::field_type;
    return t == field_type::int32 || t == field_type::uint8 || t == field_type::uint16 ||
           t == field_type::uint32 || t == field_type::flag;
}

py::object get_value(const qv::to_do_list& r, const qv::field_info& f) {
    const std::string text = qv::get_field(r, f);
    if (integral(f.type)) return py::int_(std::stoll(text));
    if (f.type == qv::field_type::real || f.type == qv::field_type::real32)
        return py::float_(std::strtod(text.c_str(), nullptr));
    // Texts are bytes in the file (paths, code page 850): decoded as file names are.
    return py::reinterpret_steal<py::object>(
        PyUnicode_DecodeFSDefaultAndSize(text.data(), Py_ssize_t(text.size())));
}

// The value as the text `set` takes: integers in decimal, reals as Python's repr (the shortest
// text that gives the same double back, with a decimal point in any locale), texts as their
// bytes.
std::string value_text(const qv::field_info& f, py::handle value) {
    const std::string& name = f.name;
    if (integral(f.type)) {
        if (py::isinstance<py::float_>(value) || py::isinstance<py::str>(value))
            throw py::type_error("field '" + name + "' takes an integer, not " +
                                 std::string(py::str(value.get_type().attr("__name__"))));
        // Any Python integer, however large, as its decimal text: the field's own check says
        // whether it fits (2**70 is a ValueError naming the range, not a failed conversion).
        return std::string(py::str(py::module_::import("operator").attr("index")(value)));
    }
    if (f.type == qv::field_type::real || f.type == qv::field_type::real32) {
        if (py::isinstance<py::str>(value) || py::isinstance<py::bool_>(value))
            throw py::type_error("field '" + name + "' takes a number");
        return py::repr(py::module_::import("builtins").attr("float")(value));
    }
    if (!py::isinstance<py::str>(value) && !py::isinstance<py::bytes>(value) &&
        !py::hasattr(value, "__fspath__"))
        throw py::type_error("field '" + name + "' takes a text");
    const py::bytes bytes = py::module_::import("os").attr("fsencode")(value);
    return std::string(bytes);
}

// The values an integral field's type holds, for the message of one that does not fit.
std::string type_range(qv::field_type t) {
    using qv::field_type;
    switch (t) {
    case field_type::int32:
        return "-2147483648 to 2147483647";
    case field_type::uint8:
        return "0 to 255";
    case field_type::uint16:
        return "0 to 65535";
    case field_type::uint32:
        return "0 to 4294967295";
    case field_type::flag:
        return "0 or 1";
    default:
        return "";
    }
}

void set_value(qv::to_do_list& r, const qv::field_info& f, py::handle value) {
    const std::string text = value_text(f, value);
    qv::to_do_list changed = r;
    if (!qv::set_field(changed, f, text)) {
        if (auto allowed = qv::field_limit_problem(f, text))
            throw py::value_error("value '" + text + "' of field '" + f.name + "' is outside " +
                                  *allowed);
        const std::string range = type_range(f.type);
        throw py::value_error("value '" + text + "' does not fit field '" + f.name + "'" +
                              (range.empty() ? "" : " (" + range + ")"));
    }
    if (auto allowed = qv::field_limit_problem(f, text))
        throw py::value_error("value '" + text + "' of field '" + f.name + "' is outside " +
                              *allowed);
    r = changed;
}

// An existing path that is not a directory, or FileNotFoundError / IsADirectoryError naming it.
void require_file(const std::string& path) {
    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    if (!std::filesystem::exists(status)) {
        PyErr_SetFromErrnoWithFilenameObject(PyExc_FileNotFoundError, py::str(path).ptr());
        errno = ENOENT;
        throw py::error_already_set();
    }
}

py::bytes image_bytes(const options& o) {
    const qv::parameter_image image = qv::encode_to_do_list(o.record);
    return py::bytes(reinterpret_cast<const char*>(image.data()), image.size());
}

options from_image(const py::bytes& bytes) {
    const std::string b = bytes;
    if (b.size() != qv::to_do_list_size)
        throw py::value_error("a parameter record is 648 bytes, not " + std::to_string(b.size()));
    qv::parameter_image image{};
    std::memcpy(image.data(), b.data(), image.size());
    return options{qv::decode_to_do_list(image)};
}

} // namespace

const qv::to_do_list& options_record(py::handle value) {
    return py::cast<const options&>(value).record;
}

// The class's docstring: the text below, then the fields beyond the parameter file's own with
// their help lines (the options' rows).
const char* options_doc(const char* text) {
    static const std::string doc = [text] {
        std::string d = text;
        d += "\nFields beyond the parameter file's own (each off at 0):\n\n";
        for (const qv::option_row& row : qv::reserved_option_rows)
            d += std::string("    ") + row.name + ": " + row.help + "\n";
        return d;
    }();
    return doc.c_str();
}

void register_options(py::module_& m) {
    py::class_<options>(m, "Options", options_doc(R"doc(
The parameter record: every option of the programs, by the names of quorvane-cli's `set`.

    opts = quorvane.Options(kev_per_channel=1.28, calc_dose=1)
    opts.max_iterations = 500          # checked against the option notebook's range
    opts["presmooth_start_par.kind"]   # fields of the filter records: by item, with the dot
    opts = quorvane.Options.load("standard.par")   # the 648-byte parameter file
    opts.save("copy.par")                          # byte for byte what was loaded

A value outside the range that `set` allows raises ValueError naming the field and the range;
an unknown name raises AttributeError (attribute) or KeyError (item). Units: keV for
kev_per_channel and the energies, degrees for the angles.
)doc"))
        .def(py::init([](py::kwargs kwargs) {
                 options o{fresh_record()};
                 for (auto item : kwargs)
                     set_value(o.record, field_named(py::cast<std::string>(item.first), false),
                               item.second);
                 return o;
             }),
             "A fresh record (as the programs start without a parameter file), with the given "
             "fields set.")
        .def_static(
            "load",
            [](py::object path) {
                const std::string p = py::str(py::module_::import("os").attr("fspath")(path));
                require_file(p);
                options o{fresh_record()};
                if (!qv::read_parameter_file(o.record, p))
                    throw quorvane_error(":-( Parameter not loaded! (" + p +
                                         ": not a regular file of 648 bytes or more)");
                qv::apply_startup_resets(o.record);
                return o;
            },
            py::arg("path"),
            "Reads a parameter file (the 648-byte image) as quorvane-cli --par does.")
        .def(
            "save",
            [](const options& o, py::object path) {
                const std::string p = py::str(py::module_::import("os").attr("fspath")(path));
                if (!qv::write_parameter_file(o.record, p))
                    throw quorvane_error(":-( Parameter not saved! (" + p + ")");
            },
            py::arg("path"), "Writes the 648-byte parameter file.")
        .def("to_bytes", &image_bytes, "The 648-byte image of the parameter file.")
        .def_static("from_bytes", &from_image, py::arg("image"),
                    "The record of a 648-byte image (as to_bytes gives it).")
        .def(py::pickle(&image_bytes, &from_image))
        .def("copy", [](const options& o) { return o; })
        .def("__copy__", [](const options& o) { return o; })
        .def("__deepcopy__", [](const options& o, py::dict) { return o; })
        .def("__eq__",
             [](const options& a, py::object b) {
                 if (!py::isinstance<options>(b)) return false;
                 return qv::encode_to_do_list(a.record) ==
                        qv::encode_to_do_list(py::cast<const options&>(b).record);
             })
        .def("__getattr__",
             [](const options& o, const std::string& name) {
                 return get_value(o.record, field_named(name, true));
             })
        .def("__setattr__",
             [](options& o, const std::string& name, py::object value) {
                 set_value(o.record, field_named(name, true), value);
             })
        .def("__getitem__",
             [](const options& o, const std::string& name) {
                 return get_value(o.record, field_named(name, false));
             })
        .def("__setitem__",
             [](options& o, const std::string& name, py::object value) {
                 set_value(o.record, field_named(name, false), value);
             })
        .def(
            "__contains__",
            [](const options&, const std::string& name) { return qv::find_field(name) != nullptr; })
        .def("__dir__",
             [](py::object self) {
                 py::list names =
                     py::module_::import("builtins").attr("object").attr("__dir__")(self);
                 for (const auto& f : qv::to_do_list_fields())
                     if (f.name.find('.') == std::string::npos) names.append(f.name);
                 return names;
             })
        .def(
            "to_dict",
            [](const options& o) {
                py::dict d;
                for (const auto& f : qv::to_do_list_fields())
                    d[py::str(f.name)] = get_value(o.record, f);
                return d;
            },
            "Every field and its value, in the order of the record.")
        .def_static(
            "fields",
            [] {
                std::vector<std::string> names;
                for (const auto& f : qv::to_do_list_fields()) names.push_back(f.name);
                return names;
            },
            "The names of the fields, in the order of the record.")
        .def_static(
            "limits",
            [] {
                py::dict d;
                for (const auto& f : qv::to_do_list_fields()) {
                    // A value that fits no range yields the allowed values in words.
                    const bool real =
                        f.type == qv::field_type::real || f.type == qv::field_type::real32;
                    if (auto words = qv::field_limit_problem(f, real ? "nan" : "x"))
                        d[py::str(f.name)] = *words;
                }
                return d;
            },
            "The fields that `set` bounds, each with its allowed values in words.")
        .def_static(
            "descriptions",
            [] {
                py::dict d;
                for (const qv::option_row& row : qv::reserved_option_rows)
                    d[py::str(row.name)] = row.help;
                return d;
            },
            "The fields beyond the parameter file's own, each with its line of help.")
        .def("__repr__", [](const options& o) {
            const qv::to_do_list fresh = fresh_record();
            std::string text = "quorvane.Options(";
            bool first = true;
            for (const auto& f : qv::to_do_list_fields()) {
                const std::string v = qv::get_field(o.record, f);
                if (v == qv::get_field(fresh, f)) continue;
                text += (first ? "" : ", ") + f.name + "=" +
                        std::string(py::repr(get_value(o.record, f)));
                first = false;
            }
            return text + ")";
        });
}

} // namespace qvpy

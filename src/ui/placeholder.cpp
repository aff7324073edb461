// The widget window joins here; the core object does the work in every mode.
namespace zldr::ui {
void linkAnchor() {}
}

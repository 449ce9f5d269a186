// Keeps the gui library non-empty until the window code lands.
namespace pictorelle_gui_placeholder {
int unused = 0;
}

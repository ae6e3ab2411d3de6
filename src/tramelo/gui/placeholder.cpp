// Keeps the interface library non-empty until its modules exist.
namespace tramelo::gui {}

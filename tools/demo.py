"""What a new user sees first: the module imported, and what it offers."""
import quvex._movaro as movaro

print("backend_version:", movaro.backend_version())
print("module exports:", ", ".join(movaro.__all__))

"""Imports the module and prints its version and build features."""
import _rororide

print(f"_rororide {_rororide.__version__}")
print("features:", ", ".join(_rororide.__features__))

"""The program model: a package's code read as its installer and interpreter run it, with
what flows where and when it runs reported as behaviours."""

from korlo.model.package import Behaviour, PackageModel

__all__ = ["Behaviour", "PackageModel"]

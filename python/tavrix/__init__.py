"""Tavrix: ridge-penalised generalised linear models by truncated Newton with a
Lanczos spectral preconditioner, as scikit-learn estimators."""

from ._estimators import GLMClassifier, GLMRegressor

__all__ = ["GLMClassifier", "GLMRegressor"]
__version__ = "1.0.0"

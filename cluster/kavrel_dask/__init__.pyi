import os
from typing import Any, Sequence

from dask.distributed import Client
from kavrel.core import EdgeStore
from kavrel.kernels import KernelVariant

__all__ = ["exact_edges"]

def exact_edges(client: Client, variant: KernelVariant, data: Sequence[Any], proximity_threshold: float,
                *args: Any, block_size: int | None = ..., threads: int = ..., progress: bool = ...,
                path: str | os.PathLike[str] | None = ..., **kwargs: Any) -> EdgeStore: ...

"""The sweep: many `.pb` files run on a pool of worker processes or a Dask cluster, one
row per election, written to the batch table as files finish. `tasks` is one file's
task, `workers` the local pool, `dask` the cluster, `batch` the whole run."""

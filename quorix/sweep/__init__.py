"""The sweep: many `.pb` files run on a pool of worker processes or a Dask cluster, one
row per election, written to the batch table as files finish."""

"""Presentation: terminal tables, the batch table as CSV, charts, and the results pages
with their templates and the chart library they carry."""

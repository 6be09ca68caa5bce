// Workflow glue: the USB drive, the serial console and the web workflow are started once
// after boot.py and checked again after every VM run.
#pragma once

void supervisor_workflow_start();
void supervisor_workflow_reset();
void supervisor_workflow_request_background();
